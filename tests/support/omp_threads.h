// The default OpenMP team size for the life of a scope, for tests that run a
// stage over several team sizes.
#pragma once

#include <omp.h>

namespace testing_support {

class ScopedThreads {
public:
    explicit ScopedThreads(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ScopedThreads() { omp_set_num_threads(saved_); }
    ScopedThreads(const ScopedThreads&) = delete;
    ScopedThreads& operator=(const ScopedThreads&) = delete;

private:
    int saved_;
};

}  // namespace testing_support
