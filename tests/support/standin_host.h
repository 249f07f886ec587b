// The tests' stand-in for the video editor: the module host the command-line
// tool uses (module_host/module_host.h), with a log of what the module asked
// of its services and workers that can be held back, for tests to look at.
#pragma once

#include <string>
#include <vector>

#include "module_host/module_host.h"

namespace standin {

using module_host::GuardedFrame;
using module_host::GuardPlacement;
using module_host::KeyStore;

// What the module asked of the services.
struct ServiceLog {
    int multiThreadCalls = 0;
    int iniLoads = 0;
    int iniSaves = 0;
    std::vector<std::string> savedKeys;  // in the order the module saved them
    // Non-zero answers of the window procedure: requests to process the frame again.
    int redrawRequests = 0;
    // wParam of every WM_COMMAND the filter window received from its controls.
    std::vector<WPARAM> windowCommands;
};

struct HostOptions : module_host::HostOptions {
    // Worker k begins each call k times this late, as workers held up by other
    // work would: lets tests see that a call's result does not depend on when
    // its workers run.
    int workerDelayMilliseconds = 0;
};

namespace detail {
// Made before the host it observes (a base before the host's base).
class ServiceRecorder : public module_host::HostObserver {
public:
    explicit ServiceRecorder(int workerDelayMilliseconds) : workerDelayMilliseconds_(workerDelayMilliseconds) {}
    void MultiThreadCall() override;
    void IniLoad() override;
    void IniSave(const std::string& key) override;
    void RedrawRequest() override;
    void WindowCommand(WPARAM wparam) override;
    void WorkerStarting(int worker) override;

protected:
    ServiceLog log_;
    int workerDelayMilliseconds_;
};
}  // namespace detail

class Host : private detail::ServiceRecorder, public module_host::Host {
public:
    explicit Host(const HostOptions& options);
    ServiceLog& log() { return log_; }
};

}  // namespace standin
