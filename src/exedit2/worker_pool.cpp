/*
 * Splits a task over a team of threads in which the caller does part 0. PoolTurn locks the one
 * shared pool for a caller and notes it in a thread-local pointer, through which the filter
 * record's thread function finds it. Run publishes a task by raising a generation count; the
 * workers do their parts and count down, and Run returns at zero. There is one task slot, so runs
 * on a pool must not overlap.
 */
#include "exedit2/worker_pool.h"

#include <chrono>
#include <cstdlib>
#include <immintrin.h>
#include <memory>
#include <new>
#include <system_error>

namespace exedit2 {

namespace {

thread_local CWorkerPool* scopePool = nullptr;

BOOL RunOnScopePool(MultiThreadFunc func, void* param1, void* param2) {
    CWorkerPool* pool = scopePool;
    if (!pool) {
        func(0, 1, param1, param2);
        return TRUE;
    }
    pool->Run([&](int t, int n) { func(t, n, param1, param2); });
    return TRUE;
}

// The filter points into its own record, so a copy would still refer to the first one's services.
struct PoolRecord {
    EXFUNC services{};
    FILTER filter{};
    PoolRecord() {
        services.exec_multi_thread_func = RunOnScopePool;
        filter.exfunc = &services;
    }
};

}  // namespace

FILTER* PoolFilterRecord() {
    static PoolRecord record;
    return &record.filter;
}

PoolScope::PoolScope(CWorkerPool& pool) : previous_(scopePool) { scopePool = &pool; }
PoolScope::~PoolScope() { scopePool = previous_; }

namespace {

struct SharedPool {
    std::mutex turn;  // held by the caller whose tasks the pool runs
    std::unique_ptr<CWorkerPool> pool;
};

// Never destroyed by the runtime: the threads are joined before the module
// unloads (ReleaseSharedPool), not under the loader's lock.
SharedPool& TheSharedPool() {
    static SharedPool* const shared = new SharedPool;
    return *shared;
}

}  // namespace

PoolTurn::PoolTurn() : turn_(TheSharedPool().turn) {
    SharedPool& shared = TheSharedPool();
    const int threads = CWorkerPool::DefaultThreads();
    // Compares the count asked for, not the count started: a team left smaller by a failed thread
    // start would otherwise be rebuilt at every turn.
    if (!shared.pool || shared.pool->requestedThreads() != threads) {
        shared.pool.reset();
        try {
            shared.pool = std::make_unique<CWorkerPool>(threads);
        } catch (const std::bad_alloc&) {
            // No pool: the call fails.
        }
    }
    pool_ = shared.pool.get();
    previous_ = scopePool;
    if (pool_) scopePool = pool_;
}

PoolTurn::~PoolTurn() { scopePool = previous_; }

void ReleaseSharedPool() {
    SharedPool& shared = TheSharedPool();
    // Waits for the turn in progress, so the calling thread must not hold one itself. A later
    // PoolTurn makes a new pool.
    std::lock_guard<std::mutex> lock(shared.turn);
    shared.pool.reset();
}

CWorkerPool::CWorkerPool(int threads) : requested_(threads) {
    // Room for every thread first: a thread started is joined, never dropped.
    workers_.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
    // Index 0 is the caller's: 8 threads means workers 1 to 7.
    for (int i = 1; i < threads; ++i) {
        try {
            workers_.emplace_back([this, i] { Work(i); });
        } catch (const std::system_error&) {
            break;  // the team is smaller; the results are the same
        }
    }
}

namespace {

void Pause() { _mm_pause(); }

// How long a thread spins for what it waits on before it sleeps.
constexpr std::chrono::microseconds kSpinTime{200};

template <typename Condition>
bool SpinFor(Condition condition) {
    // The clock is read once per 64 tries; on false the caller goes to sleep on its condition
    // variable.
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (condition()) return true;
            Pause();
        }
        if (std::chrono::steady_clock::now() >= until) return false;
    }
}

}  // namespace

CWorkerPool::~CWorkerPool() {
    {
        // Under the mutex, so that no worker can test the flag, miss the notification and then
        // sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    start_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void CWorkerPool::Run(const std::function<void(int, int)>& task) {
    const int n = threads();
    if (n == 1) {
        task(0, 1);
        return;
    }
    task_ = &task;
    running_.store(n - 1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Raised last: a worker that sees the new generation also sees the task and the count
        // stored before it.
        generation_.fetch_add(1, std::memory_order_release);
    }
    start_.notify_all();
    task(0, n);
    // Returning only at zero keeps the caller's task alive while workers use it, and lets no
    // worker miss a generation.
    if (SpinFor([this] { return running_.load(std::memory_order_acquire) == 0; })) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return running_.load(std::memory_order_acquire) == 0; });
}

void CWorkerPool::Work(int index) {
    std::uint64_t seen = 0;
    for (;;) {
        auto started = [&] { return stopping_.load() || generation_.load(std::memory_order_acquire) != seen; };
        if (!SpinFor(started)) {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, started);
        }
        if (stopping_.load()) return;
        seen = generation_.load(std::memory_order_acquire);
        (*task_)(index, threads());
        // With 4 threads the count starts at 3; the worker that gets 1 back is the last and wakes
        // the caller.
        if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

int CWorkerPool::DefaultThreads() {
    if (const char* text = std::getenv("AMPLEXA_THREADS")) {
        char* end = nullptr;
        const long count = std::strtol(text, &end, 10);
        // The whole text must be a number from 1 to 256: "8x", "0" and "300" all fall back to the
        // processor count.
        if (end != text && *end == '\0' && count >= 1 && count <= 256) return static_cast<int>(count);
    }
    // Asked once: every call asks for the count, and the system may read files to answer.
    static const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return processors;
}

}  // namespace exedit2
