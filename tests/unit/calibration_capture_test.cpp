// A requested calibration pair at the end of the numbering: the 70th pair of a run is the last
// one stored, as a calibration run takes at most 70. The pair count while pairs are stored.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "allocation_probe.h"
#include "board_fixture.h"
#include "calibration.h"
#include "ctrl_thread.h"
#include "fb_ctrl.h"
#include "media_call_probe.h"
#include "media_files.h"
#include "resource_shortage.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr int STORE_WORDS = 4096; // two-byte pixels per frame-store line
constexpr u32 IN_STORE = 5, SHOWN_STORE = 1;
const std::string BOUND_LINE =
    "Error: a calibration takes at most 70 pairs: this capture stores no more\n";

// A side-by-side input picture with a clean 10 x 7-corner board in both views (luma; chroma 128).
std::vector<uint16_t> board_in_both_views()
{
    std::vector<uint16_t> store(static_cast<size_t>(NUMROWS) * STORE_WORDS, 0x8000 | 200);
    for (int view = 0; view < 2; ++view)
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 11; ++i)
                if ((i + j) % 2 == 0)
                    for (int y = 200 + j * 60; y < 260 + j * 60; ++y)
                        for (int x = 300 + i * 60; x < 360 + i * 60; ++x)
                            store[static_cast<size_t>(y) * STORE_WORDS + view * 1920 + x] =
                                0x8000 | 30;
    return store;
}

// The frame stores a capture step reads and shows: the input with a board in both views and a
// blank shown store, the frame-store roles pointing at them while it lives.
struct capture_stores_t {
    std::vector<uint16_t> in = board_in_both_views();
    std::vector<uint16_t> shown = std::vector<uint16_t>(static_cast<size_t>(NUMROWS) * STORE_WORDS, 0);
    UINTPTR stores[8] = {};
    const fb_id_t before = fb_id;

    capture_stores_t()
    {
        stores[IN_STORE] = reinterpret_cast<UINTPTR>(in.data());
        stores[SHOWN_STORE] = reinterpret_cast<UINTPTR>(shown.data());
        fb_id.inputFrame = IN_STORE;
        fb_id.readingFrame = SHOWN_STORE;
    }
    capture_stores_t(const capture_stores_t&) = delete;
    capture_stores_t& operator=(const capture_stores_t&) = delete;
    ~capture_stores_t() { fb_id = before; }
};

TEST(CalibrationCapture, TheLastPairACalibrationTakesEndsTheStoring)
{
    vb_settings settings;
    settings.media = test_dir("capture_bound_media");
    ASSERT_NO_FATAL_FAILURE(open_board({}, settings));
    fs::create_directories(settings.media + "/calib");

    capture_stores_t frame;
    std::vector<cv::Point2f> lcorners, rcorners;

    u32 img_cap = 69;
    ctrl_flags.capture_frame = true;
    CaptureStdout();
    attempt_capture(frame.stores, lcorners, rcorners, img_cap);
    EXPECT_EQ(GetCapturedStdout(),
              "Capturing stereo pair ... success \nStereo pair /media/calib/left69.png "
              "/media/calib/right69.png written to /media/calib\r\n" +
                  BOUND_LINE);
    EXPECT_EQ(img_cap, 70u);
    EXPECT_FALSE(ctrl_flags.capture_frame);
    EXPECT_TRUE(fs::exists(settings.media + "/calib/right69.png"));

    // A further request is answered and dropped: nothing is attempted, stored or counted.
    ctrl_flags.capture_frame = true;
    CaptureStdout();
    attempt_capture(frame.stores, lcorners, rcorners, img_cap);
    EXPECT_EQ(GetCapturedStdout(), BOUND_LINE);
    EXPECT_EQ(img_cap, 70u);
    EXPECT_FALSE(ctrl_flags.capture_frame);
    EXPECT_FALSE(fs::exists(settings.media + "/calib/left70.png"));
}

std::string text_of(const std::string& path)
{
    std::stringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return bytes.str();
}

// Two requested pairs of a run on a medium holding an earlier capture's count of 6, with the
// flush of the count file's Nth write failing as on a full medium: the count goes to 0 before
// the first picture, and follows each whole pair; a 0 that cannot be written stores nothing, a
// count that cannot be moved up lags behind.
TEST(CalibrationCapture, TheCountIsZeroBeforeTheFirstPictureAndFollowsEachWholePair)
{
    const std::string success = "Capturing stereo pair ... success \n";
    const std::string count_failed = "Error: can not write /media/calib/info.txt\n";
    const auto written = [](const char* pair) {
        return std::string("Stereo pair /media/calib/left") + pair + ".png /media/calib/right" +
               pair + ".png written to /media/calib\r\n";
    };
    const struct {
        const char* name;
        int failing_write; // of the count file, from 1; 0: none
        std::string printed[2];
        std::string counts[2]; // the count file after each request
        u32 stored[2];
        std::vector<std::string> renamed; // in this order
    } cases[] = {
        {"every write done",
         0,
         {success + written("00"), success + written("01")},
         {"1\n", "2\n"},
         {1, 2},
         {"info.txt", "left00.png", "right00.png", "info.txt", "left01.png", "right01.png",
          "info.txt"}},
        {"the 0 not written",
         1,
         {success + count_failed, success + written("00")},
         {"6\n", "1\n"},
         {0, 1},
         {"info.txt", "left00.png", "right00.png", "info.txt"}},
        {"the first pair's count not written",
         2,
         {success + count_failed + written("00"), success + written("01")},
         {"0\n", "2\n"},
         {1, 2},
         {"info.txt", "left00.png", "right00.png", "left01.png", "right01.png", "info.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vb_settings settings;
        settings.media = test_dir("capture_count_media");
        ASSERT_NO_FATAL_FAILURE(open_board({}, settings));
        const std::string calib = settings.media + "/calib";
        fs::create_directories(calib);
        std::ofstream(calib + "/info.txt") << "6\n";

        capture_stores_t frame;
        std::vector<cv::Point2f> lcorners, rcorners;
        int count_writes = 0;
        fsync_probe = [&](int fd) {
            const bool count_file =
                descriptor_path(fd).find("/calib/info.txt") != std::string::npos;
            return count_file && ++count_writes == c.failing_write ? EIO : 0;
        };
        std::vector<std::string> renamed;
        rename_probe = [&](const char* to) { renamed.push_back(to); };

        u32 img_cap = 0;
        for (int request = 0; request < 2; ++request) {
            ctrl_flags.capture_frame = true;
            CaptureStdout();
            attempt_capture(frame.stores, lcorners, rcorners, img_cap);
            EXPECT_EQ(GetCapturedStdout(), c.printed[request]) << "request " << request;
            EXPECT_EQ(text_of(calib + "/info.txt"), c.counts[request]) << "request " << request;
            EXPECT_EQ(img_cap, c.stored[request]) << "request " << request;
        }
        fsync_probe = nullptr;
        rename_probe = nullptr;
        EXPECT_EQ(renamed, c.renamed);
        EXPECT_EQ(fs::exists(calib + "/left01.png"), c.stored[1] == 2);
        EXPECT_FALSE(fs::exists(calib + "/info.txt.new"));
    }
}

// While it lives, what is allocated is not reported as leaked: the library leaks what it had
// allocated before an allocation of its own that is refused (its matrices' pixels, when their
// header cannot be had), which is no finding of a test that refuses one.
struct library_leaks_ignored_t {
#if defined(__SANITIZE_ADDRESS__)
    library_leaks_ignored_t() { __lsan_disable(); }
    ~library_leaks_ignored_t() { __lsan_enable(); }
#endif
};

// A snapshot that runs short of memory leaves nothing half-done: each of its allocations is
// refused in turn, and the snapshot either stores and counts its whole pair (a shortage after
// that, in showing it, is passed on) or passes the shortage on, counting nothing and leaving no
// temporary file. Both pictures are encoded before either is written, so only a refusal in the
// right picture's own write can leave the left one stored alone, as a write that the medium
// refuses does.
TEST(CalibrationCapture, ASnapshotShortOfMemoryStoresItsWholePairOrCountsNothing)
{
    vb_settings settings;
    settings.media = test_dir("snapshot_short_media");
    ASSERT_NO_FATAL_FAILURE(open_board({}, settings));
    const std::string snapshot = settings.media + "/snapshot";
    capture_stores_t frame;
    vdma_t unused{};
    struct outcome_t {
        bool short_of_memory = false;
        int img_snap = 0;
        std::vector<std::string> stored; // sorted
        size_t allocations = 0;
    };
    // STEP on an empty snapshot directory with its allocation REFUSED refused.
    const auto run_with = [&](size_t refused, const std::function<void(outcome_t&)>& step) {
        fs::remove_all(snapshot);
        fs::create_directories(snapshot);
        outcome_t o;
        [[maybe_unused]] const library_leaks_ignored_t ignored;
        CaptureStdout();
        const size_t first = allocations_made();
        refuse_allocation(refused == NO_ALLOCATION ? NO_ALLOCATION : first + refused);
        try {
            step(o);
        } catch (const std::bad_alloc&) {
            o.short_of_memory = true;
        } catch (const resource_shortage_t&) {
            o.short_of_memory = true;
        }
        refuse_allocation(NO_ALLOCATION);
        o.allocations = allocations_made() - first;
        GetCapturedStdout();
        for (const auto& entry : fs::directory_iterator(snapshot))
            o.stored.push_back(entry.path().filename().string());
        std::sort(o.stored.begin(), o.stored.end());
        return o;
    };
    const auto snapshot_step = [&](outcome_t& o) { capture_snapshot(unused, frame.stores, o.img_snap); };
    const std::vector<uchar> tiny_png = png_of(cv::Mat(2, 2, CV_8UC1, cv::Scalar(9)));
    const size_t one_write =
        run_with(NO_ALLOCATION, [&](outcome_t&) { write_png("/media/snapshot/x.png", tiny_png); })
            .allocations;

    const std::vector<std::string> whole_pair{"left00.png", "right00.png"};
    const std::vector<std::string> left_alone{"left00.png"};
    const outcome_t plain = run_with(NO_ALLOCATION, snapshot_step);
    ASSERT_EQ(plain.stored, whole_pair);
    size_t shortages = 0, lone_lefts = 0;
    for (size_t refused = 0; refused < plain.allocations; ++refused) {
        const outcome_t o = run_with(refused, snapshot_step);
        const bool stored = o.stored == whole_pair;
        shortages += o.short_of_memory && !stored;
        lone_lefts += o.stored == left_alone;
        EXPECT_TRUE(stored || (o.short_of_memory && (o.stored.empty() || o.stored == left_alone)))
            << "allocation " << refused << " refused";
        EXPECT_EQ(o.img_snap, stored ? 1 : 0) << "allocation " << refused << " refused";
    }
    EXPECT_GT(shortages, 0u) << "no refused allocation came before the pair was stored";
    EXPECT_LE(lone_lefts, one_write);
}

} // namespace
