// Linux stand-ins for the Win32 processor count and event objects.
#include "platform/win32.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// All events share one mutex and condition variable: WaitForMultipleObjects
// has to observe several events at once, and the events are few and short-lived.
std::mutex& EventMutex() {
    // A function-local static is built on first use, under the language's own guard, so the mutex
    // is ready even for an event made while other statics are still being initialised.
    static std::mutex mutex;
    return mutex;
}
std::condition_variable& EventSignal() {
    static std::condition_variable signal;
    return signal;
}

struct StandinEvent {
    bool manualReset;
    bool signalled;
};

}  // namespace

void GetSystemInfo(SYSTEM_INFO* info) {
    unsigned n = std::thread::hardware_concurrency();
    info->dwNumberOfProcessors = n ? n : 1;
}

// The caller owns the returned handle and gives it back through CloseHandle. When memory runs out,
// nothrow makes the result null instead of throwing.
HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char*) {
    return new (std::nothrow) StandinEvent{manualReset != FALSE, initialState != FALSE};
}

BOOL SetEvent(HANDLE event) {
    if (!event) return FALSE;
    {
        // The flag changes under the mutex the waiters test it with. Otherwise a waiter could see
        // it clear, miss the notification and then sleep on.
        std::lock_guard<std::mutex> lock(EventMutex());
        static_cast<StandinEvent*>(event)->signalled = true;
    }
    // Every waiter sleeps on the same condition variable, so all are woken: notify_one might pick
    // a thread that waits for other events.
    EventSignal().notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    if (!event) return FALSE;
    std::lock_guard<std::mutex> lock(EventMutex());
    static_cast<StandinEvent*>(event)->signalled = false;
    return TRUE;
}

BOOL CloseHandle(HANDLE event) {
    delete static_cast<StandinEvent*>(event);
    return event ? TRUE : FALSE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* events, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || !events || milliseconds != INFINITE) return WAIT_FAILED;
    std::unique_lock<std::mutex> lock(EventMutex());
    DWORD which = 0;
    auto ready = [&] {
        bool all = true;
        for (DWORD i = 0; i < count; ++i) {
            bool set = static_cast<StandinEvent*>(events[i])->signalled;
            if (set && !waitAll) {
                // The scan stops at the lowest signalled index, so with events 1 and 2 both set
                // the wait returns WAIT_OBJECT_0 + 1 and leaves event 2 set.
                which = i;
                return true;
            }
            all = all && set;
        }
        return waitAll && all;
    };
    // The lock is held again when this returns, so testing and consuming are one step: a single
    // SetEvent on an auto-reset event releases one waiter.
    EventSignal().wait(lock, ready);
    // Auto-reset events are consumed by the wait that sees them.
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            auto* e = static_cast<StandinEvent*>(events[i]);
            if (!e->manualReset) e->signalled = false;
        }
        return WAIT_OBJECT_0;
    }
    auto* e = static_cast<StandinEvent*>(events[which]);
    if (!e->manualReset) e->signalled = false;
    return WAIT_OBJECT_0 + which;
}
