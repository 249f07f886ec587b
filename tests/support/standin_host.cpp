/*
 * Writes the module's service calls into a log and holds workers back on request, while the base
 * host does the real work.
 */
#include "support/standin_host.h"

#include <chrono>
#include <thread>

namespace standin {

namespace detail {

void ServiceRecorder::MultiThreadCall() { ++log_.multiThreadCalls; }
void ServiceRecorder::IniLoad() { ++log_.iniLoads; }
void ServiceRecorder::IniSave(const std::string& key) {
    ++log_.iniSaves;
    log_.savedKeys.push_back(key);
}
void ServiceRecorder::RedrawRequest() { ++log_.redrawRequests; }
void ServiceRecorder::WindowCommand(WPARAM wparam) { log_.windowCommands.push_back(wparam); }
void ServiceRecorder::WorkerStarting(int worker) {
    // Worker 0 starts at once; with a delay of 5, worker 3 waits 15 ms.
    if (workerDelayMilliseconds_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(workerDelayMilliseconds_ * worker));
}

}  // namespace detail

namespace {
module_host::HostOptions Observed(const HostOptions& options, module_host::HostObserver* observer) {
    // Copies only the base part of the options; the delay goes to the recorder instead.
    module_host::HostOptions observed = options;
    observed.observer = observer;
    return observed;
}
}  // namespace

Host::Host(const HostOptions& options)
    : detail::ServiceRecorder(options.workerDelayMilliseconds), module_host::Host(Observed(options, this)) {}

}  // namespace standin
