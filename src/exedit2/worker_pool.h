// A fixed team of threads that run one task at a time, each on its own share:
// the editor lends its filters no threads of its own. The module has one such
// team for all the objects it filters (PoolTurn): objects filtered at once
// take turns at it instead of each running a team on the same processors.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/filter_abi.h"

namespace exedit2 {

class CWorkerPool {
public:
    // threads in all, the caller of Run among them; fewer when threads cannot
    // be started (at least the caller).
    explicit CWorkerPool(int threads);
    int requestedThreads() const { return requested_; }
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs task(t, n) once for every t in 0 .. n - 1 with n = threads(), t = 0
    // on the calling thread, and returns when all have returned. One caller at
    // a time.
    void Run(const std::function<void(int, int)>& task);

    // The processors of the machine (at least 1), or AMPLEXA_THREADS when set
    // to a count from 1 to 256.
    static int DefaultThreads();

private:
    void Work(int index);

    int requested_;
    std::vector<std::thread> workers_;
    // A call's tasks come one after another with little between them: the
    // threads wait for the next one spinning for a moment before they sleep
    // (waking a sleeping thread costs more than a task's rows under wine).
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    const std::function<void(int, int)>* task_ = nullptr;
    std::atomic<std::uint64_t> generation_{0};  // one more for every task
    std::atomic<int> running_{0};               // workers still on the task
    std::atomic<bool> stopping_{false};
};

// row(y) for every y in 0 .. count - 1 on the pool's threads, in bands taken
// one after another as threads come free, so that a thread the system holds
// back does not hold up the rest.
template <typename RowFunction>
void ForEachRow(CWorkerPool& pool, int count, RowFunction row) {
    std::atomic<int> next{0};
    const int band = std::max(1, count / (pool.threads() * 8));
    pool.Run([&](int, int) {
        for (int first; (first = next.fetch_add(band)) < count;) {
            const int end = std::min(first + band, count);
            for (int y = first; y < end; ++y) row(y);
        }
    });
}

// The frame procedure splits its work through the 32-bit editor's thread
// service (exec_multi_thread_func), which has no room for a pool of its own:
// while a PoolScope lives on a thread, the service of PoolFilterRecord() called
// from that thread runs on the scope's pool (without one, on the caller alone).
FILTER* PoolFilterRecord();

class PoolScope {
public:
    explicit PoolScope(CWorkerPool& pool);
    ~PoolScope();
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;

private:
    CWorkerPool* previous_;
};

// The module's one pool, held by the calling thread while the object lives:
// made on first use (or again when AMPLEXA_THREADS asks for another count)
// and lent to one caller at a time, which waits for it asleep. While held,
// it is the calling thread's PoolScope pool.
class PoolTurn {
public:
    PoolTurn();
    ~PoolTurn();
    PoolTurn(const PoolTurn&) = delete;
    PoolTurn& operator=(const PoolTurn&) = delete;

    // Null when the pool could not be made (no memory).
    CWorkerPool* pool() const { return pool_; }

private:
    std::unique_lock<std::mutex> turn_;
    CWorkerPool* pool_ = nullptr;
    CWorkerPool* previous_ = nullptr;
};

// Ends the module's pool and its threads (before the module unloads).
void ReleaseSharedPool();

}  // namespace exedit2
