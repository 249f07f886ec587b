// Many inputs in one run: the inputs on the command line (files and folders)
// become jobs, each with its output file, and run side by side within the
// thread budget; a file that fails does not stop the others, and the run ends
// with one summary.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "failure.h"

namespace amplexa_cli {

// A fault of the command line itself (exit status 2): nothing is done.
class UsageError : public Failure {
public:
    using Failure::Failure;
};

// What becomes of an output that exists already: an error (the default), -y
// replaces it, -n skips its input.
enum class ExistingOutput { Refuse, Replace, Skip };

struct BatchRequest {
    std::vector<std::string> inputs;
    std::string output;  // -o: a file for one input, else a folder; empty: beside each input
    std::string format;  // -f: the outputs' extension; empty: the input's own where it can be written
    bool recursive = false;  // -r: subfolders too, mirrored under the output folder
};

struct BatchJob {
    std::string input;
    std::string output;
    // Not empty: the job fails with this line (two inputs would share an
    // output, or a folder cannot be read).
    std::string conflict;
    bool still = false;  // a picture by its name: run side by side with other pictures
};

struct BatchPlan {
    std::vector<BatchJob> jobs;
    // Several inputs or a folder: one summary at the end.
    bool batch = false;
    // The folder the outputs go into, made when a job first needs it; empty
    // for a single output file and for outputs beside their inputs.
    std::string outputFolder;
    // What the plan left out, one line each, said as warnings when the batch
    // runs: inputs named again (under the same or another name), and what a
    // folder scan skipped (links out of the tree or to nothing, FIFOs,
    // devices).
    std::vector<std::string> warnings;
};

// Throws UsageError for an empty input name, standard input among other
// inputs, or a file where a folder is wanted; a missing input is left to its
// job, which fails naming it.
BatchPlan PlanBatch(const BatchRequest& request);

// The output's name for an input: NAME-amplexa.EXT beside it without -o.
// EXT is -f's, else the input's own where amplexa writes that kind, else
// .png for a picture and .mkv for anything else.
std::string OutputNameBeside(const std::string& input, const std::string& format);

// Without an input, -o is the test card's folder; a name that is a file, or
// would be one (standard output, an existing file, a name with an output
// extension), is refused with a UsageError.
void CheckTestCardFolder(const std::string& output);

// Makes the folder and those above it that are missing. Throws Failure.
void MakeDirectories(const std::string& path);

// Memory for frames shared by the files that run side by side: a file waits
// until what it needs fits beside the others, or until it runs alone.
class MemoryGate {
public:
    explicit MemoryGate(double budgetBytes) : budget_(budgetBytes) {}
    class Ticket {
    public:
        Ticket() = default;
        Ticket(MemoryGate* gate, double bytes) : gate_(gate), bytes_(bytes) {}
        Ticket(Ticket&& other) noexcept : gate_(other.gate_), bytes_(other.bytes_) { other.gate_ = nullptr; }
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket();

    private:
        MemoryGate* gate_ = nullptr;
        double bytes_ = 0;
    };
    Ticket Acquire(double bytes);

private:
    void Release(double bytes);
    double budget_, used_ = 0;
    int holders_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
};

// How one job is to run.
struct JobRun {
    int threads = 1;
    bool privateModule = false;  // files side by side each load a copy of the module of their own
    bool replaceExisting = false;
    MemoryGate* memory = nullptr;
};

// Runs one job; 0 when its output was written, 1 when it failed having said
// so itself. Throws for other failures, which RunBatch reports.
using JobRunner = std::function<int(const BatchJob& job, const JobRun& run)>;

struct BatchOptions {
    ExistingOutput existing = ExistingOutput::Refuse;
    int threads = 1;
    bool quiet = false;
};

struct BatchCounts {
    int written = 0, skipped = 0, failed = 0;
    std::vector<std::string> failedInputs;
};

// Pictures run side by side (up to one per thread, sharing the threads),
// videos one after the other on every thread, since one stream keeps them
// all busy. Prints each failure as it happens and, for a batch, the summary.
BatchCounts RunBatch(const BatchPlan& plan, const BatchOptions& options, const JobRunner& run);

// "3 written, 1 skipped, 1 failed: bad.png"
std::string SummaryLine(const BatchCounts& counts);

}  // namespace amplexa_cli
