// Writes the drawn-content validation set as PNG files into a folder:
//
//   detail_validation [--font FILE] [--photos FOLDER] [--reduced] FOLDER
//
// Each image is written as FOLDER/<name>.png at the drawing's size (four times
// the validation size), or with --reduced at the validation size (each 4 x 4
// block averaged). The same font and photographs give the same bytes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "detail_validation/validation_set.h"

namespace {

int Usage(const char* message) {
    if (message) std::fprintf(stderr, "detail_validation: %s\n", message);
    std::fprintf(stderr, "usage: detail_validation [--font FILE] [--photos FOLDER] [--reduced] FOLDER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    detail_validation::DrawingSources sources;
    bool reduced = false;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--font" || argument == "--photos") && i + 1 < argc) {
            (argument == "--font" ? sources.fontFile : sources.photoFolder) = argv[++i];
        } else if (argument == "--reduced") {
            reduced = true;
        } else if (argument == "--help" || argument == "-h") {
            Usage(nullptr);
            return 0;
        } else if (!argument.empty() && argument[0] == '-') {
            return Usage(("unknown option " + argument).c_str());
        } else if (folder.empty()) {
            folder = argument;
        } else {
            return Usage("one output folder only");
        }
    }
    if (folder.empty()) return Usage("no output folder");
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "detail_validation: %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }

    std::string error;
    const std::vector<detail_validation::NamedImage> set = detail_validation::DrawValidationSet(sources, &error);
    if (set.empty()) {
        std::fprintf(stderr, "detail_validation: %s\n", error.c_str());
        return 1;
    }
    for (const detail_validation::NamedImage& named : set) {
        const detail_validation::RgbImage image =
            reduced ? detail_validation::ReduceByBoxAverage(named.image, detail_validation::kDrawScale) : named.image;
        const std::string path = folder + "/" + named.name + ".png";
        if (!detail_validation::WritePng(path, image, &error)) {
            std::fprintf(stderr, "detail_validation: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s (%dx%d)\n", path.c_str(), image.width, image.height);
    }
    return 0;
}
