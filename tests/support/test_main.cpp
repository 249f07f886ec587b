// The test programs' entry point.
#include <gtest/gtest.h>

#include <cstdio>
#ifdef _WIN32
#include <stdlib.h>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef _WIN32
    // A test program links the OpenMP and thread runtimes statically; after
    // OpenMP teams of several sizes have run, their exit-time destructors can
    // deadlock on winpthreads' key lock while idle workers are still parked.
    // The verdict is in: end the process without those destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(result);
#endif
    return result;
}
