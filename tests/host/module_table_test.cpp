// The module as the host sees it: loaded from its file, found through its one
// export, and its filter table read member by member and, on the 32-bit build,
// byte by byte at the offsets the host uses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "aviutl/frame_row_export.h"
#include "platform/filter_abi.h"
#include "support/standin_host.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// "Amplexaフィルタ version 1.0" as code page 932 bytes.
const std::string kInformationCp932 =
    std::string("Amplexa") + "\x83\x74" + "\x83\x42" + "\x83\x8b" + "\x83\x5e" + " version 1.0";

// Each test gets its own host with the module freshly loaded, so a test that stores settings,
// sends messages or destroys the host leaves nothing behind for the next.
class ModuleTable : public ::testing::Test {
protected:
    void SetUp() override {
        standin::HostOptions options;
        options.max_w = 320;
        options.max_h = 240;
        options.threads = 3;
        host_ = std::make_unique<standin::Host>(options);
        std::string error;
        // A fatal failure in SetUp keeps GoogleTest from running the test body, which is why the
        // tests can dereference host_->table() without checking it again.
        ASSERT_TRUE(host_->Load(AMPLEXA_MODULE_PATH, &error)) << error;
        ASSERT_NE(host_->table(), nullptr);
    }

    // Held by pointer so that a test can destroy the host halfway through and look at what is
    // left; the fixture's own teardown then finds it null.
    std::unique_ptr<standin::Host> host_;
};

TEST_F(ModuleTable, DeclaresTheFilter) {
    const FILTER_DLL& t = *host_->table();
    // The literal pins the bits the host reads (0x40000 + 0x4000), and the next line ties them to
    // the declared names. A wrong constant in the header would pass the second check but fail this
    // one.
    EXPECT_EQ(t.flag, 0x44000);
    EXPECT_EQ(t.flag, FILTER_FLAG_WINDOW_SIZE | FILTER_FLAG_EX_INFORMATION);
    EXPECT_EQ(t.x, 320);
    EXPECT_EQ(t.y, 224);
    // Must be fatal, as must the check on information below: building a std::string from a null
    // pointer is undefined.
    ASSERT_NE(t.name, nullptr);
    EXPECT_STREQ(t.name, "Amplexa");
    ASSERT_NE(t.information, nullptr);
    EXPECT_EQ(std::string(t.information), kInformationCp932);
    EXPECT_NE(t.func_proc, nullptr);
    EXPECT_NE(t.func_WndProc, nullptr);
}

// hwnd, dll_hinst and exfunc are empty here but set in the record that host_->filter() returns, so
// the host's values live in that record and the module's exported table stays as declared.
TEST_F(ModuleTable, LeavesEveryOtherMemberEmpty) {
    const FILTER_DLL& t = *host_->table();
    EXPECT_EQ(t.track_n, 0);
    EXPECT_EQ(t.track_name, nullptr);
    EXPECT_EQ(t.track_default, nullptr);
    EXPECT_EQ(t.track_s, nullptr);
    EXPECT_EQ(t.track_e, nullptr);
    EXPECT_EQ(t.check_n, 0);
    EXPECT_EQ(t.check_name, nullptr);
    EXPECT_EQ(t.check_default, nullptr);
    EXPECT_EQ(t.func_init, nullptr);
    EXPECT_EQ(t.func_exit, nullptr);
    EXPECT_EQ(t.func_update, nullptr);
    EXPECT_EQ(t.track, nullptr);
    EXPECT_EQ(t.check, nullptr);
    EXPECT_EQ(t.ex_data_ptr, nullptr);
    EXPECT_EQ(t.ex_data_size, 0);
    EXPECT_EQ(t.func_save_start, nullptr);
    EXPECT_EQ(t.func_save_end, nullptr);
    EXPECT_EQ(t.exfunc, nullptr);
    EXPECT_EQ(t.hwnd, nullptr);
    EXPECT_EQ(t.dll_hinst, nullptr);
    EXPECT_EQ(t.ex_data_def, nullptr);
    EXPECT_EQ(t.func_is_saveframe, nullptr);
    EXPECT_EQ(t.func_project_load, nullptr);
    EXPECT_EQ(t.func_project_save, nullptr);
    EXPECT_EQ(t.func_modify_title, nullptr);
    EXPECT_EQ(t.dll_path, nullptr);
    EXPECT_EQ(t.reserve[0], 0);
    EXPECT_EQ(t.reserve[1], 0);
}

#if defined(_WIN32) && !defined(_WIN64)
// The real host knows nothing of our declarations: it reads 140 bytes at the
// address GetFilterTable returns.
TEST_F(ModuleTable, ReadsAsTheHostReadsItByByteOffset) {
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(host_->table());
    // Copies four bytes out instead of casting the address to an integer pointer, which keeps the
    // read clear of alignment and aliasing rules.
    auto u32 = [raw](int offset) {
        std::uint32_t v;
        std::memcpy(&v, raw + offset, 4);
        return v;
    };
    EXPECT_EQ(u32(0), 0x44000u);
    EXPECT_EQ(u32(4), 320u);
    EXPECT_EQ(u32(8), 224u);
    ASSERT_NE(u32(12), 0u);
    // Pointers are four bytes on this build, so the value read at an offset is a whole address and
    // can be widened and followed.
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(u32(12))), "Amplexa");
    EXPECT_NE(u32(48), 0u) << "func_proc";
    EXPECT_NE(u32(64), 0u) << "func_WndProc";
    ASSERT_NE(u32(84), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(u32(84)))), kInformationCp932);
    // Ties the raw offsets to the declared members: a member missing or of the wrong size ahead of
    // func_proc would shift it away from byte 48.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host_->table()->func_proc), u32(48));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host_->table()->func_WndProc), u32(64));

    // Starts after the four members checked above (bytes 0 to 15) and ends with the read at 136,
    // which covers bytes 136 to 139. Of these 31 values, three are the non-zero pointers at 48, 64
    // and 84; the other 28 must be zero.
    for (int offset = 16; offset < 140; offset += 4) {
        if (offset == 48 || offset == 64 || offset == 84) continue;
        EXPECT_EQ(u32(offset), 0u) << "the member at byte " << offset << " must be zero";
    }
}
#endif

TEST_F(ModuleTable, HandsTheModuleAHostRecord) {
    const FILTER* fp = host_->filter();
    EXPECT_EQ(fp->flag, host_->table()->flag);
    EXPECT_EQ(fp->func_proc, host_->table()->func_proc);
    ASSERT_NE(fp->exfunc, nullptr);
    EXPECT_NE(fp->exfunc->is_filter_active, nullptr);
    EXPECT_NE(fp->exfunc->ini_load_int, nullptr);
    EXPECT_NE(fp->exfunc->ini_save_int, nullptr);
    EXPECT_NE(fp->exfunc->ini_load_str, nullptr);
    EXPECT_NE(fp->exfunc->ini_save_str, nullptr);
    EXPECT_NE(fp->exfunc->get_sys_info, nullptr);
    EXPECT_NE(fp->exfunc->exec_multi_thread_func, nullptr);
    EXPECT_NE(fp->dll_hinst, nullptr);
}

#ifdef _WIN32
TEST_F(ModuleTable, GivesTheFilterARealWindowThatDiesWithTheHost) {
    // Copied out now because the record goes away with the host, while the handle's value is still
    // needed after the reset.
    HWND hwnd = host_->filter()->hwnd;
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsWindow(hwnd));
    char title[64] = {};
    GetWindowTextA(hwnd, title, sizeof title);
    EXPECT_STREQ(title, "Amplexa");
    // Child controls can be created in it, as the settings panel will.
    HWND child = CreateWindowExA(0, "BUTTON", "probe", WS_CHILD | WS_VISIBLE, 0, 0, 40, 20, hwnd, nullptr,
                                 host_->filter()->dll_hinst, nullptr);
    EXPECT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), hwnd);
    // The module's instance handle is the loaded module itself.
    EXPECT_EQ(reinterpret_cast<HMODULE>(host_->filter()->dll_hinst), GetModuleHandleA("grandel2.auf"));

    // Windows destroys child windows together with their parent, so the button needs no cleanup of
    // its own.
    host_.reset();
    EXPECT_FALSE(IsWindow(hwnd));
    if (child) {
        EXPECT_FALSE(IsWindow(child));
    }
}
#endif

// A frame whose buffers touch a guard page at one end; the frame procedure
// must keep inside them and report success.
struct FrameCase {
    int w, h;
    standin::GuardPlacement placement;
};

class FrameProcedure : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameProcedure, ReturnsTrueOnAGuardedFrame) {
    const FrameCase c = GetParam();
    standin::HostOptions options;
    options.max_w = 200;
    options.max_h = 150;
    options.threads = 2;
    standin::Host host(options);
    std::string error;
    ASSERT_TRUE(host.Load(AMPLEXA_MODULE_PATH, &error)) << error;
    auto frame = host.NewFrame(c.w, c.h, c.placement);
    ASSERT_NE(frame, nullptr);
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            // For the 200 x 150 frame y runs from 0 to 3184 and cb from -64 to 85, so both signs
            // occur and the values fit a short.
            frame->edit->Row(y)[x] = PIXEL_YC{static_cast<short>(16 * x), static_cast<short>(y - 64), 0};
        }
    }
    EXPECT_EQ(host.Process(*frame), TRUE);
}

// 200 x 150 fills the host's buffers exactly; 37 x 29 leaves spare pixels in each row and spare
// rows below.
INSTANTIATE_TEST_SUITE_P(Frames, FrameProcedure,
                         ::testing::Values(FrameCase{200, 150, standin::GuardPlacement::FlushEnd},
                                           FrameCase{200, 150, standin::GuardPlacement::FlushStart},
                                           FrameCase{37, 29, standin::GuardPlacement::FlushEnd},
                                           FrameCase{37, 29, standin::GuardPlacement::FlushStart}));

TEST(ModuleLoading, NamesTheFileThatCannotBeLoaded) {
    standin::Host host(standin::HostOptions{});
    std::string error;
    EXPECT_FALSE(host.Load("no-such-module.auf", &error));
    EXPECT_NE(error.find("no-such-module.auf"), std::string::npos) << error;
    EXPECT_EQ(host.table(), nullptr);
}


// Beside its table the native module offers amplexa its frame procedure over
// row sources and sinks; the Windows module offers nothing beside the table.
// Without settings (before the filter window's init message) it reads no row
// and scales nothing; with them it scales only to the size they give.
TEST_F(ModuleTable, OffersTheRowProcedureNativelyOnly) {
#ifdef _WIN32
    EXPECT_EQ(host_->rowFunctions(), nullptr);
#else
    ASSERT_NE(host_->rowFunctions(), nullptr);
    EXPECT_EQ(host_->rowFunctions()->version, kFrameRowFunctionsVersion);
    // Rows are read and written from several workers at once.
    struct Counts {
        // The callbacks capture nothing and reach these counters through the context pointer.
        std::atomic<int> reads{0}, writes{0};
    } counts;
    amplexa::FrameRowSource source;
    source.width = 40;
    source.height = 30;
    source.threads = 3;
    source.context = &counts;
    // Fills count rows beginning at source row first, with pitch counted in pixels. Each row's
    // value depends on its place in the source and not in the block: with first = 10, y = 2 gives
    // 12 * 50 = 600. The width 40 is repeated here because the lambda cannot see source.width.
    source.read = [](void* context, int, int first, int count, PIXEL_YC* rows, std::ptrdiff_t pitch) {
        ++static_cast<Counts*>(context)->reads;
        for (int y = 0; y < count; ++y)
            for (int x = 0; x < 40; ++x) rows[y * pitch + x] = PIXEL_YC{static_cast<short>((first + y) * 50), 0, 0};
        return true;
    };
    amplexa::FrameRowSink sink;
    sink.context = &counts;
    sink.write = [](void* context, int, const PIXEL_YC*, int) { ++static_cast<Counts*>(context)->writes; };
    // Neither value is a possible size, so a call that reported success without writing them would
    // fail the checks below.
    int width = -1, height = -1;
    EXPECT_FALSE(host_->ModuleOutputSize(&width, &height));
    EXPECT_EQ(host_->ProcessRows(source, sink, 64, 48), FRAME_ROWS_UNSCALED);
    EXPECT_EQ(counts.reads, 0);
    EXPECT_EQ(counts.writes, 0);

    // Stored before the init message, since that is when the settings take effect.
    host_->store().Set("ScaleSel", "64x48");
    host_->SendInit();
    EXPECT_TRUE(host_->ModuleOutputSize(&width, &height));
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    // The settings give 64x48, so a request for 80x60 is turned down before a row is read.
    EXPECT_EQ(host_->ProcessRows(source, sink, 80, 60), FRAME_ROWS_OTHER_SIZE);
    EXPECT_EQ(counts.reads, 0);
    EXPECT_EQ(host_->ProcessRows(source, sink, 64, 48), FRAME_ROWS_DONE);
    EXPECT_GT(counts.reads, 0);
    // One write call for each of the 48 output rows. Reads are only checked to be above zero,
    // because a read may cover several rows and their number depends on how the work is split.
    EXPECT_EQ(counts.writes, 48);
    host_->SendExit();
#endif
}

}  // namespace
