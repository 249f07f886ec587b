/*
 * Lets a still output file take one picture and refuses a second, and gathers an open file's bytes
 * into one vector.
 */
#include "media/still_files.h"

#include <cerrno>
#include <cstring>

#include "failure.h"
#include "media/output_file.h"

namespace amplexa_cli {

void StillSink::Write(const Picture& picture) {
    if (wrote_)
        throw Failure(out_.name(), std::string(title_) + " holds one picture, but the input has more than one frame; "
                                                         "write an animation or a video file to keep them all");
    write_(out_, picture, quality_, metadata_);
    // Set only after the writer returns, so a write that throws does not count as the one picture.
    wrote_ = true;
}

static std::vector<unsigned char> ReadAllBytes(std::FILE* file, const std::string& name) {
    std::vector<unsigned char> data;
    unsigned char block[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof(block), file);
        data.insert(data.end(), block, block + got);
        // A short read means the end or an error; the ferror test after the loop tells them apart.
        if (got < sizeof(block)) break;
    }
    if (std::ferror(file)) throw Failure(name, std::string("cannot be read: ") + std::strerror(errno));
    return data;
}

std::vector<unsigned char> ReadWholeFile(std::FILE* file, const std::string& name) {
    return NamingMemoryFailures(name, [&] { return ReadAllBytes(file, name); });
}

}  // namespace amplexa_cli
