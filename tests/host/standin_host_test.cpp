// The stand-in host itself: its key store and INI files, its services as the
// module calls them, its worker pool and its guarded frame buffers. The other
// tests trust it to behave like the real host, so its faults would hide the
// module's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/filter_abi.h"
#include "support/standin_host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// A file path in the temporary directory, removed with the object.
class TemporaryFile {
public:
    // The running test's name goes into the path, so two tests that pick the same file name still
    // get separate files, for example "amplexa-AMissingFileLoadsAsEmpty-missing.ini". GoogleTest
    // has a current test only while one is running, so the object must be created inside a test,
    // not at namespace scope.
    explicit TemporaryFile(const std::string& name) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = (fs::temp_directory_path() / (std::string("amplexa-") + info->name() + "-" + name)).string();
        // A run that was killed may have left its file behind. Removing it here lets a test rely
        // on the path being absent at the start.
        std::remove(path_.c_str());
    }
    ~TemporaryFile() {
        std::remove(path_.c_str());
        // The result is ignored because neither file needs to exist by now.
        std::remove((path_ + ".tmp").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Binary mode keeps every CR, so comparisons with saved text are exact to the byte. A file that
// cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- key store ------------------------------------------------------------------

TEST(KeyStore, RoundTripsThroughAnIniFile) {
    TemporaryFile file("settings.ini");
    standin::KeyStore saved;
    saved.Set("Scale", "640x480,1280x720,1920x1080");
    saved.Set("ScaleSel", "2");
    saved.Set("Sharpness", "-35");
    saved.Set("Empty", "");
    // This value comes back whole only if a line is split at its first equals sign.
    saved.Set("Equals", "a=b");
    saved.Set("Label", "\x83\x74\x83\x42\x83\x8b\x83\x5e");  // code page 932 text kept byte for byte
    std::string error;
    ASSERT_TRUE(saved.SaveIni(file.path(), "Amplexa", &error)) << error;

    standin::KeyStore loaded;
    loaded.Set("Stale", "1");  // loading replaces what was there
    ASSERT_TRUE(loaded.LoadIni(file.path(), "Amplexa", &error)) << error;
    // Comparing the whole maps catches a surviving "Stale" as well as a dropped "Empty" key, which
    // a lookup of single keys could miss.
    EXPECT_EQ(loaded.values(), saved.values());
}

TEST(KeyStore, LoadsOnlyItsOwnSection) {
    TemporaryFile file("sections.ini");
    {
        std::ofstream out(file.path(), std::ios::binary);
        // The same keys stand in the sections before and after the wanted one, so reading past
        // either edge would show as 1x1 or 9. The line without an equals sign must add no key,
        // which leaves exactly two.
        out << "; comment\r\n[Other]\r\nScale=1x1\r\n[Amplexa]\r\nScale=800x600\r\nFlat=3\r\nbroken line\r\n"
               "[Later]\r\nFlat=9\r\n";
    }
    standin::KeyStore store;
    std::string error;
    ASSERT_TRUE(store.LoadIni(file.path(), "Amplexa", &error)) << error;
    EXPECT_EQ(store.values().size(), 2u);
    EXPECT_EQ(store.Get("Scale"), "800x600");  // CR of CRLF line ends dropped
    EXPECT_EQ(store.Get("Flat"), "3");
}

// Found by fuzzing: a value read from "Key=x\r\r\n" kept one CR, which its
// own saved text then lost. Every CR before a line's end belongs to the end.
TEST(KeyStore, ReadingItsOwnTextGivesTheSameKeys) {
    // The three texts end their value with CR CR LF, with a lone CR at the end of input, and with
    // four CRs and no LF. Each must read as plain "x".
    for (const char* text : {"[Amplexa]\nFlat=x\r\r\n", "[Amplexa]\r\nFlat=x\r", "[Amplexa]\nFlat=x\r\r\r\r"}) {
        standin::KeyStore store;
        std::istringstream in(text);
        store.ReadIni(in, "Amplexa");
        EXPECT_EQ(store.Get("Flat"), "x") << text;
        // The second pass reads what the first store writes. A stray CR kept in the first store
        // would be lost here, and the two maps would differ.
        standin::KeyStore again;
        std::istringstream written(store.IniText("Amplexa"));
        again.ReadIni(written, "Amplexa");
        EXPECT_EQ(again.values(), store.values()) << text;
    }
}

TEST(KeyStore, AMissingFileLoadsAsEmpty) {
    TemporaryFile file("missing.ini");
    standin::KeyStore store;
    // This key shows that loading an absent file still clears the store while it reports success.
    store.Set("Scale", "640x480");
    std::string error;
    EXPECT_TRUE(store.LoadIni(file.path(), "Amplexa", &error)) << error;
    EXPECT_TRUE(store.values().empty());
}

TEST(KeyStore, AFailedSaveNamesThePathAndKeepsTheOldFile) {
    TemporaryFile file("kept.ini");
    standin::KeyStore store;
    store.Set("Flat", "1");
    std::string error;
    ASSERT_TRUE(store.SaveIni(file.path(), "Amplexa", &error)) << error;
    const std::string before = ReadFile(file.path());

    // The parent directory does not exist, so no file can be created at this path.
    const std::string unwritable = (fs::path(file.path()).parent_path() / "no-such-directory" / "x.ini").string();
    store.Set("Flat", "2");
    EXPECT_FALSE(store.SaveIni(unwritable, "Amplexa", &error));
    EXPECT_NE(error.find("no-such-directory"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(file.path()), before);
}

TEST(KeyStore, TwoSavesOfOneFileAtOnceEachLeaveAWholeFile) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test later lists everything beside the saved file, so it needs a directory of its own.
    // Leftovers from an earlier run would be counted as well, which is why it is emptied first.
    const fs::path directory = fs::temp_directory_path() / (std::string("amplexa-") + info->name());
    fs::remove_all(directory);
    fs::create_directories(directory);
    const std::string path = (directory / "settings.ini").string();

    standin::KeyStore first, second;
    // The two stores differ in digit, length and number of keys. A file mixed from both, or a
    // short text followed by the tail of the longer one, therefore equals neither expected text.
    first.Set("Scale", std::string(4000, '1'));
    second.Set("Scale", std::string(3000, '2'));
    second.Set("Flat", "3");
    const std::string firstText = first.IniText("Amplexa");
    const std::string secondText = second.IniText("Amplexa");

    constexpr int kSaves = 200;
    std::atomic<int> failed{0};
    std::string firstError, secondError;
    // Each thread gets its own store and its own error string. The failure counter is the only
    // variable here that both change, so it is atomic.
    auto saveMany = [&](const standin::KeyStore& store, std::string* error) {
        for (int i = 0; i < kSaves; ++i)
            if (!store.SaveIni(path, "Amplexa", error)) ++failed;
    };
    std::thread a(saveMany, std::cref(first), &firstError);
    std::thread b(saveMany, std::cref(second), &secondError);
    // The error strings and the file are read only after both joins, when no save can still be
    // under way.
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0) << firstError << secondError;
    const std::string text = ReadFile(path);
    // Either thread may have saved last, so both texts are accepted, but only in full.
    EXPECT_TRUE(text == firstText || text == secondText) << text.size() << " bytes";
    // No temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.ini"});
    fs::remove_all(directory);
}

// --- services as the module calls them ---------------------------------------------

class HostServices : public ::testing::Test {
protected:
    // Options() is static because it runs before host_ is constructed. The restart test also uses
    // it to give its second host the same settings.
    HostServices() : host_(Options()) {}
    static standin::HostOptions Options() {
        standin::HostOptions options;
        options.max_w = 1280;
        options.max_h = 720;
        options.threads = 2;
        return options;
    }
    FILTER* fp() { return host_.filter(); }
    EXFUNC& ex() { return *host_.filter()->exfunc; }

    standin::Host host_;
};

TEST_F(HostServices, IsFilterActiveFollowsTheSwitch) {
    EXPECT_TRUE(ex().is_filter_active(fp()));
    host_.SetFilterActive(false);
    EXPECT_FALSE(ex().is_filter_active(fp()));
    host_.SetFilterActive(true);
    EXPECT_TRUE(ex().is_filter_active(fp()));
    // The host's own filter is active at this point, so the false answer comes from the unknown
    // address and not from the switch.
    FILTER stranger{};
    EXPECT_FALSE(ex().is_filter_active(&stranger));
}

TEST_F(HostServices, IntegersAreKeptUnderTheirKeys) {
    char flat[] = "Flat";
    char edge[] = "Edge";
    // The key has not been stored yet, so the caller's default comes back. After the save the
    // stored -12 wins over the same default.
    EXPECT_EQ(ex().ini_load_int(fp(), flat, 7), 7);
    ex().ini_save_int(fp(), flat, -12);
    EXPECT_EQ(ex().ini_load_int(fp(), flat, 7), -12);
    EXPECT_EQ(ex().ini_load_int(fp(), edge, 6), 6);
    EXPECT_EQ(host_.store().Get("Flat"), "-12");

    host_.store().Set("Edge", "not a number");
    EXPECT_EQ(ex().ini_load_int(fp(), edge, 6), 6);
    // This number is above 2147483647, the largest 32-bit int. The default of 6 must come back,
    // not a clamped or wrapped value.
    host_.store().Set("Edge", "99999999999");
    EXPECT_EQ(ex().ini_load_int(fp(), edge, 6), 6);
}

TEST_F(HostServices, TextsAreKeptUnderTheirKeys) {
    char scale[] = "Scale";
    char fallback[] = "640x480";
    char text[] = "1920x1080,1280x720";
    char buffer[256];
    // The filler would show a missing terminator, because the comparison would then run on into
    // the x characters.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_TRUE(ex().ini_load_str(fp(), scale, buffer, fallback));
    EXPECT_STREQ(buffer, "640x480");
    ASSERT_TRUE(ex().ini_save_str(fp(), scale, text));
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_TRUE(ex().ini_load_str(fp(), scale, buffer, fallback));
    EXPECT_STREQ(buffer, "1920x1080,1280x720");
    // Only the save is logged. The earlier load that returned the fallback did not write the key.
    EXPECT_EQ(host_.log().savedKeys, std::vector<std::string>{"Scale"});
}

TEST_F(HostServices, SaysTheChosenMaximumFrameSize) {
    standin::Host::ServiceScope scope(host_);
    SYS_INFO info;
    // A field the service leaves alone would read 0x5a5a5a5a, or 1515870810, instead of a zero
    // that might pass for a deliberate answer.
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_TRUE(ex().get_sys_info(nullptr, &info));
    EXPECT_EQ(info.max_w, 1280);
    EXPECT_EQ(info.max_h, 720);
}

TEST_F(HostServices, StoredSettingsSurviveAHostRestartThroughTheIniFile) {
    TemporaryFile file("restart.ini");
    char key[] = "NoiseReduction";
    ex().ini_save_int(fp(), key, 42);
    std::string error;
    ASSERT_TRUE(host_.store().SaveIni(file.path(), "Amplexa", &error)) << error;

    // The second host has its own key store, so 42 can reach it only through the file. The default
    // of 0 below would give away a key that was not found.
    standin::Host next(Options());
    ASSERT_TRUE(next.store().LoadIni(file.path(), "Amplexa", &error)) << error;
    EXPECT_EQ(next.filter()->exfunc->ini_load_int(next.filter(), key, 0), 42);
}

// --- exec_multi_thread_func ---------------------------------------------------------

// What every worker saw; the callback waits at a barrier for all workers, so a
// pool that ran the calls one after another would never get past it.
struct PoolProbe {
    // The vectors get their full size before any worker starts, so workers only write to elements
    // and never resize. Workers touch the remaining fields only while they hold the mutex.
    explicit PoolProbe(int n) : calls(n, 0), numbers(n, 0) {}
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    bool timedOut = false;
    std::vector<int> calls;
    std::vector<int> numbers;
    std::set<std::thread::id> threads;
    int outOfRange = 0;
};

// Each call records what it saw first and waits afterwards, so the counts are complete even when
// the barrier times out.
void ProbeWorker(int thread_id, int thread_num, void* param1, void* param2) {
    auto* probe = static_cast<PoolProbe*>(param1);
    auto* expectedParam2 = static_cast<int*>(param2);
    std::unique_lock<std::mutex> lock(probe->mutex);
    // The id is checked before it is used as an index. The 1234 behind param2 shows that both
    // pointers arrived, each in its own place.
    if (thread_id < 0 || thread_id >= static_cast<int>(probe->calls.size()) || *expectedParam2 != 1234) {
        ++probe->outOfRange;
    } else {
        ++probe->calls[thread_id];
        probe->numbers[thread_id] = thread_num;
    }
    probe->threads.insert(std::this_thread::get_id());
    ++probe->waiting;
    // The last worker to arrive wakes the others. With three workers the first two sleep at counts
    // 1 and 2, and the third raises the count to 3 and finds its own condition already met.
    probe->arrived.notify_all();
    const int all = static_cast<int>(probe->calls.size());
    // Waiting releases the mutex, without which no other worker could arrive. The count never
    // falls, so a worker that wakes late still finds the condition true. A pool that ran its calls
    // in turn would reach the time limit and fail the test instead of hanging it.
    if (!probe->arrived.wait_for(lock, std::chrono::seconds(60), [&] { return probe->waiting >= all; })) {
        probe->timedOut = true;
    }
}

class WorkerPool : public ::testing::TestWithParam<int> {};

TEST_P(WorkerPool, RunsEveryCallOnceOnEachWorkerAtTheSameTime) {
    const int n = GetParam();
    standin::HostOptions options;
    options.threads = n;
    standin::Host host(options);
    ASSERT_NE(host.filter()->exfunc->exec_multi_thread_func, nullptr);
    standin::Host::ServiceScope scope(host);
    int param2 = 1234;
    // Calls one after another, as in a video, and calls after a pause, when
    // the workers have gone to sleep.
    const int pausesMilliseconds[] = {0, 0, 30, 0, 30};
    for (int round = 0; round < 5; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pausesMilliseconds[round]));
        // Every round needs a new probe, because the arrival count of the last round would open
        // the barrier at once. It can live on the stack since the service returns only when no
        // worker uses it any more.
        PoolProbe probe(n);
        ASSERT_TRUE(host.filter()->exfunc->exec_multi_thread_func(ProbeWorker, &probe, &param2));
        // Returned only after every call finished: all counts are final here.
        std::lock_guard<std::mutex> lock(probe.mutex);
        EXPECT_FALSE(probe.timedOut) << "the workers did not all run at once";
        EXPECT_EQ(probe.outOfRange, 0);
        EXPECT_EQ(probe.waiting, n);
        for (int id = 0; id < n; ++id) {
            EXPECT_EQ(probe.calls[id], 1) << "thread " << id << " in round " << round;
            EXPECT_EQ(probe.numbers[id], n) << "thread " << id;
        }
        // The set holds each thread id once, so n entries mean that no worker ran two of the
        // calls.
        EXPECT_EQ(static_cast<int>(probe.threads.size()), n) << "one OS thread per worker";
        EXPECT_EQ(probe.threads.count(std::this_thread::get_id()), 0u) << "the caller is not a worker";
    }
    // The log counts calls of the service, one per round, and not the callbacks run by the
    // workers.
    EXPECT_EQ(host.log().multiThreadCalls, 5);
}

// With one worker the barrier opens at once, but the test still shows that the call does not run
// on the caller's thread. The barrier needs 80 threads, not 80 processors, since waiting workers
// sleep.
INSTANTIATE_TEST_SUITE_P(Counts, WorkerPool, ::testing::Values(1, 3, 80));

// Returns the user and kernel time of the whole process, summed over its threads, so it can grow
// faster than the clock on the wall.
double ProcessorSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        // A FILETIME holds its 64-bit count of 100-nanosecond units in two halves. A low half of
        // 10000000 with a high half of 0 is one second; the high half must be widened before the
        // shift or its bits would be lost.
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
#else
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

// Does no work, so the processor time measured around it belongs to the pool.
void Nothing(int, int, void*, void*) {}

// Between calls that stop coming the workers sleep: a pool of 16 that kept
// spinning would take 16 processor seconds a second.
TEST(WorkerPoolService, WorkersTakeNoProcessorTimeBetweenCallsThatStopComing) {
    standin::HostOptions options;
    options.threads = 16;
    standin::Host host(options);
    for (int call = 0; call < 10; ++call) host.RunOnAllWorkers(Nothing, nullptr, nullptr);
    // The workers get this long to fall asleep after the last call. Measuring sooner would charge
    // them for a short spin that is allowed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double before = ProcessorSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Even a single worker spinning through the 400 milliseconds would use about 0.4 seconds, well
    // over the limit, while the margin leaves room for small background work.
    EXPECT_LT(ProcessorSeconds() - before, 0.1);
}

TEST(WorkerPoolService, IsAbsentWithoutWorkers) {
    standin::HostOptions options;
    options.threads = 0;
    standin::Host host(options);
    // A host without workers offers a null pointer, so a caller has to check the entry before it
    // calls.
    EXPECT_EQ(host.filter()->exfunc->exec_multi_thread_func, nullptr);
}

// --- guarded frame buffers ----------------------------------------------------------

std::size_t PageSize() {
#ifdef _WIN32
    // Page protection works on whole pages, so the expected addresses depend on the size this
    // machine really uses.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

struct GuardCase {
    int w, h;
    standin::GuardPlacement placement;
};

class GuardedFrame : public ::testing::TestWithParam<GuardCase> {
protected:
    // The width is widened first, so the whole product is computed as size_t. A 7 by 3 frame takes
    // 7 * 3 * 6 = 126 bytes.
    static std::size_t Bytes(const GuardCase& c) { return static_cast<std::size_t>(c.w) * c.h * sizeof(PIXEL_YC); }
};

TEST_P(GuardedFrame, TouchesItsGuardPageAtTheChosenEnd) {
    const GuardCase c = GetParam();
    standin::GuardedFrame frame(c.w, c.h, c.placement);
    ASSERT_TRUE(frame.ok());
    const auto start = reinterpret_cast<std::uintptr_t>(frame.pixels());
    // Only one end of the buffer can sit on a page boundary unless its size is a multiple of the
    // page. With 4096-byte pages, 126 bytes placed at the end start at offset 3970 of their page.
    if (c.placement == standin::GuardPlacement::FlushStart) {
        EXPECT_EQ(start % PageSize(), 0u);
    } else {
        EXPECT_EQ((start + Bytes(c)) % PageSize(), 0u);
    }
    // Every pixel of the buffer is there to read and write.
    volatile char* bytes = reinterpret_cast<volatile char*>(frame.pixels());
    // The first and last bytes are touched through a volatile pointer, so the compiler cannot drop
    // the accesses. The smallest frame has six bytes, so the two are always distinct.
    bytes[0] = 1;
    bytes[Bytes(c) - 1] = 2;
    EXPECT_EQ(bytes[0] + bytes[Bytes(c) - 1], 3);
    frame.Row(c.h - 1)[c.w - 1] = PIXEL_YC{1, 2, 3};
    EXPECT_EQ(frame.Row(c.h - 1)[c.w - 1].cr, 3);
}

// Where an access just outside the buffer lands: the byte before it and the
// byte after it at the flush end, the first byte past the page-rounded body at
// the other end.
struct Outside {
    const volatile char* before;
    const volatile char* after;
};

// Only computes the two addresses and reads neither, since both are meant to lie on guard pages.
Outside OutsideOf(const standin::GuardedFrame& frame, std::size_t bytes, standin::GuardPlacement placement) {
    const volatile char* begin = reinterpret_cast<const volatile char*>(frame.pixels());
    const std::size_t page = PageSize();
    // Rounds up to whole pages. With 4096-byte pages, 126 bytes need 1 page and the 12441600 bytes
    // of a 1920 by 1080 frame need 3038.
    const std::size_t bodyPages = (bytes + page - 1) / page;
    // The space between the buffer's end and the end of its last page is still accessible, so the
    // first byte sure to fault lies after the rounded body.
    if (placement == standin::GuardPlacement::FlushStart) return {begin - 1, begin + bodyPages * page};
    const volatile char* end = begin + bytes;
    // Here the spare space lies in front. For 126 bytes it is the 3970 bytes before the pixels,
    // and the address returned is the one just before them.
    return {end - bodyPages * page - 1, end};
}

#ifdef _WIN32
// The pages on both sides of the buffer cannot be touched at all.
TEST_P(GuardedFrame, IsFencedByInaccessiblePages) {
    const GuardCase c = GetParam();
    standin::GuardedFrame frame(c.w, c.h, c.placement);
    ASSERT_TRUE(frame.ok());
    const Outside outside = OutsideOf(frame, Bytes(c), c.placement);
    MEMORY_BASIC_INFORMATION before{}, first{}, last{}, after{};
    // VirtualQuery describes the page at an address without touching it, so it can be asked about
    // the guard pages too. It returns zero on failure.
    ASSERT_NE(VirtualQuery(const_cast<const char*>(outside.before), &before, sizeof before), 0u);
    ASSERT_NE(VirtualQuery(frame.pixels(), &first, sizeof first), 0u);
    ASSERT_NE(VirtualQuery(reinterpret_cast<const char*>(frame.pixels()) + Bytes(c) - 1, &last, sizeof last), 0u);
    ASSERT_NE(VirtualQuery(const_cast<const char*>(outside.after), &after, sizeof after), 0u);
    EXPECT_EQ(before.Protect, static_cast<DWORD>(PAGE_NOACCESS));
    EXPECT_EQ(first.Protect, static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(last.Protect, static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(after.Protect, static_cast<DWORD>(PAGE_NOACCESS));
}
#endif

// An access just outside the buffer kills the process at once, and the fault
// names exactly the byte that was touched. The child of a death test reports
// its own access violation and exits; on Windows that also keeps wine from
// starting its debugger, which would never let the child die.
const volatile char* expectedFault = nullptr;

#ifdef _WIN32
// For an access violation the second parameter of the record holds the address that was touched.
// The count is checked before that entry is used.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* e) {
    const EXCEPTION_RECORD* r = e->ExceptionRecord;
    const bool accessViolation = r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2;
    const bool there = accessViolation && reinterpret_cast<const volatile char*>(r->ExceptionInformation[1]) == expectedFault;
    std::fputs(there ? "fault at the touched byte\n" : "some other fault\n", stderr);
    std::fflush(stderr);
    // Exit code 3 is what the death tests expect. The process ends here, so the return below only
    // satisfies the function's type.
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The address is stored before the filter is installed, so the filter has it when the fault comes.
// The error mode keeps a system message box from holding up the child.
void ExpectFaultAt(const volatile char* address) {
    expectedFault = address;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportFault);
}
#else
// A signal handler may call only a few functions, so this one uses write and _exit instead of
// stdio. The lengths leave out the terminating zero.
void ReportFault(int, siginfo_t* info, void*) {
    static const char there[] = "fault at the touched byte\n";
    static const char elsewhere[] = "some other fault\n";
    if (static_cast<const volatile char*>(info->si_addr) == expectedFault) {
        (void)!write(2, there, sizeof there - 1);
    } else {
        (void)!write(2, elsewhere, sizeof elsewhere - 1);
    }
    // Returning would run the faulting access again, without end.
    _exit(3);
}

void ExpectFaultAt(const volatile char* address) {
    expectedFault = address;
    struct sigaction action {};
    action.sa_sigaction = ReportFault;
    // This flag makes the system call the handler with three arguments. Without it there would be
    // no siginfo to read the address from.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // Systems differ in which of the two signals they raise for a protected page, so both lead to
    // the same handler.
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}
#endif

using GuardedFrameDeathTest = GuardedFrame;

TEST_P(GuardedFrameDeathTest, FaultsJustOutside) {
    // In this style the child starts the test program afresh and runs this test up to its death
    // statement. It builds its own frame on the way, so the addresses it checks are valid in its
    // own memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const GuardCase c = GetParam();
    standin::GuardedFrame frame(c.w, c.h, c.placement);
    ASSERT_TRUE(frame.ok());
    const Outside outside = OutsideOf(frame, Bytes(c), c.placement);
    volatile char* before = const_cast<volatile char*>(outside.before);
    volatile char* after = const_cast<volatile char*>(outside.after);
    const char* kThere = "fault at the touched byte";
    // Each child arms the handler and then makes one access. Reads and writes are tried separately
    // because a page that was only write-protected would let the read through. A child whose
    // access does not fault never exits with code 3, and the expectation fails.
    EXPECT_EXIT({ ExpectFaultAt(before); (void)*before; }, ::testing::ExitedWithCode(3), kThere);
    EXPECT_EXIT({ ExpectFaultAt(before); *before = 0; }, ::testing::ExitedWithCode(3), kThere);
    EXPECT_EXIT({ ExpectFaultAt(after); (void)*after; }, ::testing::ExitedWithCode(3), kThere);
    EXPECT_EXIT({ ExpectFaultAt(after); *after = 0; }, ::testing::ExitedWithCode(3), kThere);
}

// The two small sizes leave most of a page spare, and the large one spans many pages. Each size is
// tried with the guard at either end.
const GuardCase kGuardCases[] = {
    {1, 1, standin::GuardPlacement::FlushEnd},      {1, 1, standin::GuardPlacement::FlushStart},
    {7, 3, standin::GuardPlacement::FlushEnd},      {7, 3, standin::GuardPlacement::FlushStart},
    {1920, 1080, standin::GuardPlacement::FlushEnd}, {1920, 1080, standin::GuardPlacement::FlushStart},
};

INSTANTIATE_TEST_SUITE_P(Sizes, GuardedFrame, ::testing::ValuesIn(kGuardCases));
// The death tests are a suite of their own by name, so they need their own instantiation although
// the fixture is the same class.
INSTANTIATE_TEST_SUITE_P(Sizes, GuardedFrameDeathTest, ::testing::ValuesIn(kGuardCases));

TEST(HostFrames, HaveTheHostsRowPitchAndTheRequestedSize) {
    standin::HostOptions options;
    options.max_w = 100;
    options.max_h = 80;
    standin::Host host(options);
    auto frame = host.NewFrame(64, 48);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->info.w, 64);
    EXPECT_EQ(frame->info.h, 48);
    EXPECT_EQ(frame->info.max_w, 100);
    EXPECT_EQ(frame->info.max_h, 80);
    EXPECT_EQ(frame->info.yc_size, 6);
    // The row pitch follows the maximum width, 100 * 6 = 600 bytes, and not the requested 64
    // pixels, which would give 384.
    EXPECT_EQ(frame->info.line_size, 600);
    EXPECT_EQ(frame->info.ycp_edit, frame->edit->pixels());
    EXPECT_EQ(frame->info.ycp_temp, frame->temp->pixels());
    // The two buffers must be distinct, or writing the temporary image would destroy the edited
    // one.
    EXPECT_NE(frame->info.ycp_edit, frame->info.ycp_temp);
    EXPECT_NE(frame->info.editp, nullptr);
}

}  // namespace
