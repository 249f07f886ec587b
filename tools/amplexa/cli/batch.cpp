#include "cli/batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/progress.h"
#include "media/file_names.h"
#include "media/input_probe.h"
#include "media/notices.h"
#include "media/output_kinds.h"

namespace amplexa_cli {

namespace {

// "a/b.png" gives "a/" and "b.png" gives nothing, so the result can be put straight in front of a
// file name.
std::string DirectoryPart(const std::string& path) {  // with its slash; empty for a bare name
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The extension without its dot, empty when there is none (".profile" has none).
std::string ExtensionOf(const std::string& path) {
    // Only the last part of the path is searched, so a dot in a folder name is not taken for the
    // start of an extension.
    const std::string base = BaseName(path);
    const std::size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot + 1);
}

// The counterpart of ExtensionOf: "a.tar.gz" gives "a.tar", and ".profile" stays whole because its
// dot comes first.
std::string StemOf(const std::string& path) {
    const std::string base = BaseName(path);
    const std::size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// One character is kept, so "out//" becomes "out" but "/" stays the root.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// What a folder is read for: every kind amplexa writes (the output kinds'
// suffixes), and these, which it only reads: pictures (the still readers'
// own and those of libavformat's picture readers) ...
const std::set<std::string> kReadOnlyPictureExtensions = {"jpe", "jfif", "tif", "tiff", "bmp", "dib", "ppm", "pgm",
                                                          "pbm", "pnm", "pam", "pfm",  "tga", "dpx", "exr", "hdr",
                                                          "pcx", "sgi", "qoi", "jp2",  "j2k", "xbm", "xpm", "xwd",
                                                          "psd", "dds", "ras"};
// ... and the usual video files.
const std::set<std::string> kReadOnlyVideoExtensions = {"m4v", "mpg", "mpeg", "ts",  "m2ts", "mts", "flv", "wmv",
                                                        "ogv", "3gp", "mxf",  "nut", "dv",   "vob", "m2v", "asf"};

bool IsPictureName(const std::string& path) {
    const std::string extension = Lower(ExtensionOf(path));
    return IsStillOutputSuffix(extension) || kReadOnlyPictureExtensions.count(extension) > 0;
}

bool IsReadableName(const std::string& path) {
    const std::string extension = Lower(ExtensionOf(path));
    return IsOutputSuffix(extension) || kReadOnlyPictureExtensions.count(extension) ||
           kReadOnlyVideoExtensions.count(extension);
}

std::string OutputExtension(const std::string& input, const std::string& format, bool picture) {
    if (!format.empty()) return ExtensionForFormat(format);
    const std::string extension = ExtensionOf(input);
    if (IsWritableExtension(extension)) return extension;
    return picture ? "png" : "mkv";
}

// The output of input inside folder, under the path relative to the folder it came from.
std::string OutputInFolder(const std::string& folder, const std::string& relative, const std::string& input,
                           const std::string& format, bool picture) {
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return prefix + DirectoryPart(relative) + StemOf(relative) + "." + OutputExtension(input, format, picture);
}

std::string NameBeside(const std::string& input, const std::string& format, bool picture) {
    return DirectoryPart(input) + StemOf(input) + "-amplexa." + OutputExtension(input, format, picture);
}

// A file whose name does not say what it is, by its first bytes.
ContentKind KindOfFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return ContentKind::Neither;
    unsigned char head[kInputHeadBytes];
    const std::size_t got = std::fread(head, 1, sizeof(head), file);
    std::fclose(file);
    return got == 0 ? ContentKind::Neither : KindOfContent(head, got);
}

// Identifies a file whatever path leads to it. Inode numbers repeat between devices, so both parts
// are needed.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator<(const FileId& o) const { return device != o.device ? device < o.device : inode < o.inode; }
    bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
};

// stat follows links, so a link and its target get the same id. On failure the id is left as it
// was.
bool IdOf(const std::string& path, FileId* id) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    *id = FileId{info.st_dev, info.st_ino};
    return true;
}

// Whether the folder at path, once its links are resolved, is root or lies
// under it (root resolved already).
bool IsWithin(const std::string& path, const std::string& root) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    const std::string where = resolved;
    std::free(resolved);
    if (root == "/") return true;
    return where == root || (where.size() > root.size() && where.compare(0, root.size(), root) == 0 &&
                             where[root.size()] == '/');
}

struct FolderScan {
    std::string root;  // the input folder, resolved: -r follows no link out of it
    bool recursive = false;
    bool besideInputs = false;  // outputs go beside their inputs: earlier outputs are not inputs
    bool hasOutputFolder = false;
    FileId outputFolder{};
};

// The readable files under folder, by path relative to it, in name order
// (those found to be pictures by their content alone also in pictures); the
// folders that cannot be read and the links to nothing under a name that
// would be read, with the reason, as unreadable. What else is left out is
// said: links out of the tree, other links to nothing, and what is no file
// (FIFOs, devices, sockets), one line each in skipped.
void ScanFolder(const std::string& folder, const std::string& relative, const FolderScan& scan,
                std::set<FileId>& onPath, std::vector<std::string>* found, std::set<std::string>* pictures,
                std::vector<std::pair<std::string, std::string>>* unreadable, std::vector<std::string>* skipped) {
    const std::string path = relative.empty() ? folder : folder + "/" + relative;
    DIR* directory = opendir(path.c_str());
    if (!directory) {
        unreadable->emplace_back(path, path + ": cannot be read: " + std::strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;  // hidden files, and "." and ".."
        names.emplace_back(entry->d_name);
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string inner = relative.empty() ? name : relative + "/" + name;
        const std::string full = folder + "/" + inner;
        struct stat info;
        if (stat(full.c_str(), &info) != 0) {
            // A link to nothing under a name that would be read is an input lost.
            const int error = errno;
            const bool isLink = lstat(full.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
            if (!IsReadableName(name)) {
                if (isLink) skipped->push_back(full + ": a link to nothing; skipped");
                continue;
            }
            if (isLink)
                unreadable->emplace_back(full, full + ": is a symbolic link to a file that does not exist");
            else
                unreadable->emplace_back(full, full + ": cannot be read: " + std::strerror(error));
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const FileId id{info.st_dev, info.st_ino};
            if (!scan.recursive || onPath.count(id) || (scan.hasOutputFolder && id == scan.outputFolder)) continue;
            if (!IsWithin(full, scan.root)) {
                skipped->push_back(full + ": a link to a folder outside " + folder + "; not followed");
                continue;
            }
            onPath.insert(id);
            ScanFolder(folder, inner, scan, onPath, found, pictures, unreadable, skipped);
            onPath.erase(id);
        } else if (!S_ISREG(info.st_mode)) {
            const char* kind = S_ISFIFO(info.st_mode)  ? "a FIFO"
                               : S_ISSOCK(info.st_mode) ? "a socket"
                               : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                                                                                 : "not a file";
            skipped->push_back(full + ": " + kind + ", not a file; skipped");
        } else {
            // By content: a picture under any name; a container only under a
            // name without an extension, since under one amplexa does not know
            // it mostly holds sound alone (.m4a, .mka, .wma).
            const bool named = IsReadableName(name);
            const ContentKind content = named ? ContentKind::Neither : KindOfFile(full);
            if (!named && (content == ContentKind::Neither ||
                           (content == ContentKind::Video && !ExtensionOf(name).empty())))
                continue;
            const std::string stem = StemOf(name);
            if (scan.besideInputs && stem.size() > 8 && stem.compare(stem.size() - 8, 8, "-amplexa") == 0) continue;
            found->push_back(inner);
            if (content == ContentKind::Picture) pictures->insert(inner);
        }
    }
}

// A path as one spelling: its folder resolved (links and "..", where the
// folder exists), so "p.png", "./p.png" and "sub/../p.png" are one name.
std::string OneSpelling(const std::string& path) {
    if (path == "-") return path;
    const std::string folder = DirectoryOf(path);
    std::string name = BaseName(path);
    char* resolved = realpath(folder.c_str(), nullptr);
    if (!resolved) return path;
    std::string spelled = resolved;
    std::free(resolved);
    return (spelled == "/" ? spelled : spelled + "/") + name;
}

// What a file is, to find it again under another name: its device and inode
// where it exists, else its one spelling.
struct FileKey {
    bool exists = false;
    FileId id{};
    std::string spelling;
    bool operator<(const FileKey& o) const {
        if (exists != o.exists) return exists < o.exists;
        return exists ? id < o.id : spelling < o.spelling;
    }
};

FileKey KeyOf(const std::string& path) {
    FileKey key;
    key.exists = path != "-" && IdOf(path, &key.id);
    if (!key.exists) key.spelling = OneSpelling(path);
    return key;
}

// No output may be another job's input, whatever the order of the inputs and
// however either is spelled: both jobs fail before anything is written.
void RefuseOutputsThatAreInputs(std::vector<BatchJob>& jobs) {
    std::map<FileKey, std::size_t> byInput;
    std::map<std::string, std::size_t> byInputSpelling;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].input.empty()) continue;
        byInput.emplace(KeyOf(jobs[i].input), i);
        byInputSpelling.emplace(OneSpelling(jobs[i].input), i);
    }
    for (std::size_t writer = 0; writer < jobs.size(); ++writer) {
        const BatchJob& job = jobs[writer];
        if (job.output.empty()) continue;
        auto found = byInput.find(KeyOf(job.output));
        std::size_t owner = found != byInput.end() ? found->second : jobs.size();
        if (owner == jobs.size()) {
            const auto spelled = byInputSpelling.find(OneSpelling(job.output));
            if (spelled != byInputSpelling.end()) owner = spelled->second;
        }
        if (owner == jobs.size() || owner == writer) continue;  // its own input: the job itself refuses that
        const std::string why = "the output " + job.output + " of " + job.input + " is the input " +
                                jobs[owner].input + "; neither is written (run one of them on its own with "
                                "another -o)";
        if (jobs[writer].conflict.empty()) jobs[writer].conflict = job.input + ": " + why;
        if (jobs[owner].conflict.empty()) jobs[owner].conflict = jobs[owner].input + ": " + why;
    }
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whatever a job threw, as one line.
std::string DescribeCurrentError() {
    // Call only from a catch block: rethrowing with no current exception ends the program. The
    // specific types must come before std::exception, which would catch them too.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory for frames of this size";
    } catch (const std::system_error& e) {
        // This is the code std::thread reports when the system will not start another thread.
        if (e.code() == std::errc::resource_unavailable_try_again)
            return std::string("a thread cannot be started (") + e.code().message() +
                   "): too little memory, or too many threads (-j sets fewer)";
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

std::string OutputNameBeside(const std::string& input, const std::string& format) {
    return NameBeside(input, format, IsPictureName(input));
}

void CheckTestCardFolder(const std::string& output) {
    if (output.empty()) return;
    const std::string why = "without an input only the test card is written, into a folder; give an input to "
                            "upscale, or -o FOLDER for the test card";
    if (output == "-") throw UsageError("-o -", why);
    struct stat info;
    // What exists decides by its kind, whatever its name: a folder called "cards.png" is accepted.
    if (stat(output.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) throw UsageError("-o " + output, "is a file; " + why);
        return;
    }
    // For a path that does not exist yet only the name can tell: a writable extension means a
    // file, unless a slash at the end marks a folder.
    if (output.back() != '/' && IsWritableExtension(ExtensionOf(output)))
        throw UsageError("-o " + output, "names a file; " + why);
}

// Creates one level after another: "a/b/c" makes "a", "a/b" and "a/b/c". The empty part before the
// slash of an absolute path is skipped.
void MakeDirectories(const std::string& path) {
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            // An existing level is fine, also when another worker has just made it. EEXIST is
            // reported for a plain file as well, which is why the whole path is checked at the
            // end.
            if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
                throw Failure(partial, std::string("cannot be created: ") + std::strerror(errno));
        }
        if (i < path.size()) partial.push_back(path[i]);
    }
    if (!IsDirectory(path)) throw Failure(path, "is not a folder");
}

BatchPlan PlanBatch(const BatchRequest& request) {
    const std::vector<std::string>& inputs = request.inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].empty())
            throw UsageError("", (inputs.size() == 1 ? std::string("the input's name") :
                                  "input " + std::to_string(i + 1) + " of " + std::to_string(inputs.size())) +
                                     " is empty (a variable that came out empty?); nothing was done");
    const bool piped = std::find(inputs.begin(), inputs.end(), "-") != inputs.end();
    if (piped && inputs.size() > 1) throw UsageError("-", "standard input can only be the one input");

    BatchPlan plan;
    const bool folderInput =
        std::any_of(inputs.begin(), inputs.end(), [](const std::string& input) { return IsDirectory(input); });
    const bool outputIsFolder =
        !request.output.empty() && request.output != "-" && (request.output.back() == '/' || IsDirectory(request.output));
    plan.batch = inputs.size() > 1 || folderInput;

    if (!plan.batch) {
        BatchJob job;
        job.input = inputs.at(0);
        if (piped && outputIsFolder)
            throw UsageError("-o " + request.output, "is a folder, and standard input has no name to give its "
                                                     "output there; give -o FILE, or -o - for standard output");
        job.still = IsPictureName(job.input);
        if (outputIsFolder) {
            plan.outputFolder = WithoutTrailingSlashes(request.output);
            job.output = OutputInFolder(plan.outputFolder, BaseName(job.input), job.input, request.format, job.still);
        } else if (!request.output.empty()) {
            job.output = request.output;
        } else {
            job.output = job.input == "-" ? "-" : OutputNameBeside(job.input, request.format);
        }
        plan.jobs.push_back(job);
        return plan;
    }

    if (request.output == "-")
        throw UsageError("-o -", "standard output takes one output; with several inputs or a folder, -o names a "
                                 "folder");
    struct stat info;
    const std::string wanted = "with several inputs or a folder, -o names a folder";
    if (!request.output.empty() && stat(request.output.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) throw UsageError("-o " + request.output, "is a file; " + wanted);
    } else if (!request.output.empty() && request.output.back() != '/' &&
               IsWritableExtension(ExtensionOf(request.output))) {
        throw UsageError("-o " + request.output, "names a file; " + wanted + " (end it with / for a folder of "
                                                 "that name)");
    }
    if (!request.output.empty()) plan.outputFolder = WithoutTrailingSlashes(request.output);

    FolderScan scan;
    scan.recursive = request.recursive;
    scan.besideInputs = request.output.empty();
    scan.hasOutputFolder = !plan.outputFolder.empty() && IdOf(plan.outputFolder, &scan.outputFolder);
    std::map<std::string, std::string> outputOwners;  // output -> the input that makes it
    std::map<FileKey, std::string> added;             // each input once, however it is spelled
    auto add = [&](const std::string& input, const std::string& relative, bool picture) {
        const auto first = added.emplace(KeyOf(input), input);
        if (!first.second) {
            plan.warnings.push_back(input == first.first->second
                                          ? input + ": given twice; done once"
                                          : input + ": the same file as " + first.first->second + "; done once");
            return;
        }
        BatchJob job;
        job.input = input;
        job.still = picture;
        job.output = plan.outputFolder.empty() ? NameBeside(input, request.format, picture)
                                               : OutputInFolder(plan.outputFolder, relative, input, request.format, picture);
        const auto owner = outputOwners.emplace(job.output, input);
        if (!owner.second)
            job.conflict = input + ": its output " + job.output + " is also the output of " + owner.first->second +
                           "; run one of them on its own with another -o";
        plan.jobs.push_back(job);
    };
    for (const std::string& input : inputs) {
        if (!IsDirectory(input)) {
            add(input, BaseName(input), IsPictureName(input));
            continue;
        }
        const std::string folder = WithoutTrailingSlashes(input);
        std::vector<std::string> found;
        std::set<std::string> pictures;
        std::vector<std::pair<std::string, std::string>> unreadable;
        std::set<FileId> onPath;
        FileId id;
        if (IdOf(folder, &id)) onPath.insert(id);
        char* root = realpath(folder.c_str(), nullptr);
        scan.root = root ? root : folder;
        std::free(root);
        ScanFolder(folder, "", scan, onPath, &found, &pictures, &unreadable, &plan.warnings);
        for (const std::string& relative : found)
            add(folder == "/" ? "/" + relative : folder + "/" + relative, relative,
                pictures.count(relative) > 0 || IsPictureName(relative));
        // A folder with nothing to read fails, so that a wrong folder is not taken for a done one.
        if (found.empty() && unreadable.empty()) {
            BatchJob job;
            job.input = folder;
            job.conflict = "no pictures or videos found in " + folder;
            plan.jobs.push_back(job);
        }
        // A folder that cannot be read fails as a file would, and the rest go on.
        for (const auto& [path, why] : unreadable) {
            BatchJob job;
            job.input = path;
            job.conflict = why;
            plan.jobs.push_back(job);
        }
    }
    RefuseOutputsThatAreInputs(plan.jobs);
    return plan;
}

// Gives back what this ticket holds before taking over the other's claim. Clearing the other's
// gate keeps the same bytes from being released twice, and the self check keeps a ticket from
// releasing what it still holds.
MemoryGate::Ticket& MemoryGate::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        if (gate_) gate_->Release(bytes_);
        gate_ = other.gate_;
        bytes_ = other.bytes_;
        other.gate_ = nullptr;
    }
    return *this;
}

MemoryGate::Ticket::~Ticket() {
    if (gate_) gate_->Release(bytes_);
}

MemoryGate::Ticket MemoryGate::Acquire(double bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With no other holder any claim is let through, even one above the budget; otherwise a job
    // that large would wait forever. With a budget of 4e9 and 3e9 in use, a claim of 2e9 waits. A
    // thread that holds a ticket and asks for another can end up waiting for itself.
    released_.wait(lock, [&] { return holders_ == 0 || used_ + bytes <= budget_; });
    used_ += bytes;
    ++holders_;
    return Ticket(this, bytes);
}

void MemoryGate::Release(double bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ -= bytes;
    --holders_;
    // Waiters want different amounts, so all are woken: a single one might not fit while another
    // would.
    released_.notify_all();
}

// Gives, for example, "3 written, 0 skipped, 2 failed: a.png, b.png"; without failures the line
// ends after the counts.
std::string SummaryLine(const BatchCounts& counts) {
    std::string line = std::to_string(counts.written) + " written, " + std::to_string(counts.skipped) + " skipped, " +
                       std::to_string(counts.failed) + " failed";
    for (std::size_t i = 0; i < counts.failedInputs.size(); ++i)
        line += (i == 0 ? ": " : ", ") + counts.failedInputs[i];
    return line;
}

namespace {

enum class Outcome { Written, Skipped, Failed };

// A missing or unreadable input, named before anything about its output. Only
// regular files are opened here: opening a named pipe would take its writer's
// first reader.
void CheckInput(const BatchJob& job) {
    if (job.input == "-") return;
    struct stat info;
    if (stat(job.input.c_str(), &info) != 0)
        throw Failure(job.input, std::string("cannot be opened: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return;
    const int descriptor = open(job.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw Failure(job.input, std::string("cannot be opened: ") + std::strerror(errno));
    close(descriptor);
}

// Before a job reads anything: whether its output may be written.
Outcome CheckOutput(const BatchJob& job, ExistingOutput existing) {
    if (job.output == "-") return Outcome::Written;
    struct stat out;
    if (stat(job.output.c_str(), &out) != 0) {
        // stat follows the link and fails, while lstat sees the link itself: together they mean a
        // link whose target is missing.
        if (lstat(job.output.c_str(), &out) == 0)
            throw Failure(job.output, "is a symbolic link to a file that does not exist; name another output, or "
                                      "remove the link");
        return Outcome::Written;
    }
    struct stat in;
    // Compares device and inode, so an input reached through a link or another spelling is
    // recognised. This comes before the choice for existing files, so -y cannot replace an input
    // with its own output.
    if (job.input != "-" && stat(job.input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw Failure(job.input, "is its own output" +
                                     (job.output == job.input ? std::string() : " (as " + job.output + ")") +
                                     "; name another with -o");
    if (!S_ISREG(out.st_mode)) return Outcome::Written;  // a device or a pipe; a folder fails when opened
    switch (existing) {
    case ExistingOutput::Replace: return Outcome::Written;
    case ExistingOutput::Skip: return Outcome::Skipped;
    case ExistingOutput::Refuse: break;
    }
    throw Failure(job.output, "exists (-y replaces it, -n skips it)");
}

}  // namespace

BatchCounts RunBatch(const BatchPlan& plan, const BatchOptions& options, const JobRunner& run) {
    std::vector<std::size_t> stills, others;
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) (plan.jobs[i].still ? stills : others).push_back(i);

    const double pages = static_cast<double>(sysconf(_SC_PHYS_PAGES));
    const double pageBytes = static_cast<double>(sysconf(_SC_PAGESIZE));
    MemoryGate memory(pages > 0 && pageBytes > 0 ? pages * pageBytes / 2 : 4e9);
    std::vector<Outcome> outcomes(plan.jobs.size(), Outcome::Failed);

    for (const std::string& warning : plan.warnings) WarnUser(warning);

    // Pictures that ran out of disk space while others were written beside
    // them: each is tried again on its own at the end, when the space the
    // others held while they were written is free again.
    std::mutex retryMutex;
    std::vector<std::size_t> retryAlone;

    auto runOne = [&](std::size_t index, const JobRun& how, bool retryIfFull) {
        const BatchJob& job = plan.jobs[index];
        try {
            if (!job.conflict.empty()) throw Failure("", job.conflict);
            CheckInput(job);
            const Outcome checked = CheckOutput(job, options.existing);
            if (checked == Outcome::Skipped) {
                if (!options.quiet) PrintLine("amplexa: " + job.output + " exists; " + job.input + " skipped");
                outcomes[index] = Outcome::Skipped;
                return;
            }
            if (!plan.outputFolder.empty()) {
                const std::size_t slash = job.output.rfind('/');
                if (slash != std::string::npos && slash > 0) MakeDirectories(job.output.substr(0, slash));
            }
            JobRun jobRun = how;
            jobRun.replaceExisting = options.existing == ExistingOutput::Replace;
            jobRun.memory = &memory;
            outcomes[index] = run(job, jobRun) == 0 ? Outcome::Written : Outcome::Failed;
        } catch (const OutOfSpace&) {
            if (retryIfFull) {
                std::lock_guard<std::mutex> lock(retryMutex);
                retryAlone.push_back(index);
                return;
            }
            PrintLine("amplexa: error: " + DescribeCurrentError());
            outcomes[index] = Outcome::Failed;
        } catch (...) {
            PrintLine("amplexa: error: " + DescribeCurrentError());
            outcomes[index] = Outcome::Failed;
        }
    };

    const int threads = std::max(1, options.threads);
    if (!stills.empty()) {
        const int workers = static_cast<int>(std::min<std::size_t>(stills.size(), static_cast<std::size_t>(threads)));
        JobRun how;
        how.threads = std::max(1, threads / workers);
        how.privateModule = workers > 1;
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < stills.size();) runOne(stills[i], how, workers > 1);
        };
        std::vector<std::thread> pool;
        for (int w = 1; w < workers; ++w) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer side by side; the ones started take every picture
            }
        }
        work();
        for (std::thread& t : pool) t.join();
    }
    JobRun alone;
    alone.threads = threads;
    std::sort(retryAlone.begin(), retryAlone.end());
    for (std::size_t index : retryAlone) runOne(index, alone, false);
    for (std::size_t index : others) runOne(index, alone, false);

    BatchCounts counts;
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        switch (outcomes[i]) {
        case Outcome::Written: ++counts.written; break;
        case Outcome::Skipped: ++counts.skipped; break;
        case Outcome::Failed:
            ++counts.failed;
            counts.failedInputs.push_back(plan.jobs[i].input);
            break;
        }
    }
    if (plan.batch && !options.quiet) PrintLine("amplexa: " + SummaryLine(counts));
    return counts;
}

}  // namespace amplexa_cli
