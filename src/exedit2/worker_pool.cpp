#include "exedit2/worker_pool.h"

#include <cstdlib>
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

CWorkerPool::CWorkerPool(int threads) {
    for (int i = 1; i < threads; ++i) {
        try {
            workers_.emplace_back([this, i] { Work(i); });
        } catch (const std::system_error&) {
            break;  // the team is smaller; the results are the same
        }
    }
}

CWorkerPool::~CWorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void CWorkerPool::Run(const std::function<void(int, int)>& task) {
    const int n = threads();
    if (n > 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        running_ = n - 1;
        ++generation_;
    }
    start_.notify_all();
    task(0, n);
    if (n == 1) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
    task_ = nullptr;
}

void CWorkerPool::Work(int index) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(int, int)>* task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            task = task_;
        }
        (*task)(index, threads());
        std::lock_guard<std::mutex> lock(mutex_);
        if (--running_ == 0) done_.notify_one();
    }
}

int CWorkerPool::DefaultThreads() {
    if (const char* text = std::getenv("AMPLEXA_THREADS")) {
        char* end = nullptr;
        const long count = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && count >= 1 && count <= 256) return static_cast<int>(count);
    }
    const unsigned processors = std::thread::hardware_concurrency();
    return processors ? static_cast<int>(processors) : 1;
}

}  // namespace exedit2
