// The frame step of the hardware disparity path: its image records, the three runtime buffers
// (taken at the first call, requested again while a request fails, released once at exit) and
// what a frame without all of them does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "hw_path_fixture.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

const char FAILED_ALLOC[] = "\nFailed to allocate memory\n";

TEST(ImageFiltersRecords, HaveTheirShapes)
{
    struct shape {
        int rows, cols, size;
        size_t word_bytes;
    };
    struct Case {
        const char* record;
        shape got, want;
    } cases[] = {
        {"inFrameLeft", {inFrameLeft.rows, inFrameLeft.cols, inFrameLeft.size,
                         sizeof *inFrameLeft.data}, {1080, 4096, 552960, 16}},
        {"inFrameRight", {inFrameRight.rows, inFrameRight.cols, inFrameRight.size,
                          sizeof *inFrameRight.data}, {1080, 4096, 552960, 16}},
        {"imgY_left", {imgY_left.rows, imgY_left.cols, imgY_left.size, sizeof *imgY_left.data},
         {1080, 1920, 259200, 8}},
        {"imgY_right", {imgY_right.rows, imgY_right.cols, imgY_right.size,
                        sizeof *imgY_right.data}, {1080, 1920, 259200, 8}},
        {"imgY_left1", {imgY_left1.rows, imgY_left1.cols, imgY_left1.size,
                        sizeof *imgY_left1.data}, {1080, 1920, 2073600, 1}},
        {"imgY_left4", {imgY_left4.rows, imgY_left4.cols, imgY_left4.size,
                        sizeof *imgY_left4.data}, {1080, 1920, 518400, 4}},
        {"imgY_right1", {imgY_right1.rows, imgY_right1.cols, imgY_right1.size,
                         sizeof *imgY_right1.data}, {1080, 1920, 2073600, 1}},
        {"outFrame", {outFrame.rows, outFrame.cols, outFrame.size, sizeof *outFrame.data},
         {1080, 4096, 1105920, 8}},
        {"dispMat", {dispMat.rows, dispMat.cols, dispMat.size, sizeof *dispMat.data},
         {1080, 1920, 2073600, 2}},
        {"dispMat1", {dispMat1.rows, dispMat1.cols, dispMat1.size, sizeof *dispMat1.data},
         {1080, 1920, 518400, 8}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.rows, c.want.rows) << c.record;
        EXPECT_EQ(c.got.cols, c.want.cols) << c.record;
        EXPECT_EQ(c.got.size, c.want.size) << c.record;
        EXPECT_EQ(c.got.word_bytes, c.want.word_bytes) << c.record;
    }
}

class ImageFilters : public HwPathTest {};

// Start-up has taken allocations 1 to 6 (the tables), so the path's requests are 7 (left grey),
// 8 (right grey) and 9 (disparity) on the first call, and a failed one is repeated alone on the
// next call. The buffers' physical addresses follow the order in which they were obtained.
TEST_F(ImageFilters, BuffersAreTakenOnceAndRequestedAgainWhileMissing)
{
    struct frame {
        int messages; // "Failed to allocate memory", once per missing buffer
        bool hardware;
    };
    const frame OK{0, true};
    struct Case {
        std::vector<std::string> faults;
        std::vector<frame> frames;
        const char* obtained; // order of the buffers: Left grey, Right grey, Disparity
    } cases[] = {
        {{}, {OK, OK, OK}, "LRD"},
        {{"alloc:10"}, {OK, OK}, "LRD"}, // later calls request nothing
        {{"alloc:7"}, {{1, false}, OK}, "RDL"},
        {{"alloc:8"}, {{1, false}, OK}, "LDR"},
        {{"alloc:9"}, {{1, false}, OK, OK}, "LRD"},
        {{"alloc:7", "alloc:8", "alloc:9"}, {{3, false}, OK}, "LRD"},
        {{"alloc:8", "alloc:9"}, {{2, false}, OK}, "LRD"},
        {{"alloc:9", "alloc:10", "alloc:11"}, {{1, false}, {1, false}, {1, false}, OK}, "LRD"},
    };
    for (const Case& c : cases) {
        std::string faults;
        for (const std::string& f : c.faults)
            faults += f + " ";
        SCOPED_TRACE("faults " + faults);
        ASSERT_NO_FATAL_FAILURE(prepare_hw_path(c.faults));
        for (size_t i = 0; i < c.frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            recorder.seen.clear();
            CaptureStderr();
            one_frame();
            std::string want;
            for (int m = 0; m < c.frames[i].messages; ++m)
                want += FAILED_ALLOC;
            EXPECT_EQ(GetCapturedStderr(), want);
            EXPECT_EQ(recorder.seen.size(), c.frames[i].hardware ? 63u : 0u);
            if (!c.frames[i].hardware) {
                EXPECT_TRUE(output_untouched());
            }
        }
        // Where the last frame's grey extractions and stereo function put their pictures.
        ASSERT_EQ(recorder.seen.size(), 63u);
        const char NAMES[] = "LRD";
        const size_t received_at[] = {8, 17, 49};
        uint64_t phys[3] = {};
        for (int b = 0; b < 3; ++b) {
            const seen_port& p = recorder.seen[received_at[b]];
            ASSERT_EQ(p.kind, VB_ACCEL_RECEIVE);
            ASSERT_TRUE(vb_host_to_phys(p.host, &phys[b]));
        }
        std::string order = NAMES;
        std::sort(order.begin(), order.end(), [&](char a, char b) {
            return phys[std::strchr(NAMES, a) - NAMES] < phys[std::strchr(NAMES, b) - NAMES];
        });
        EXPECT_EQ(order, c.obtained);
    }
}

// At exit the records hand their data back: the three buffers are released, the stores and the
// tables (which are not theirs) are not. The check runs after the records' destructors, among
// the program's final clean-ups.
struct exit_probe {
    bool armed = false;
    const void* buffers[3] = {};
    const void* tables[6] = {};
} probe;

__attribute__((destructor)) void report_buffers_after_exit()
{
    if (!probe.armed)
        return;
    int released = 0, tables_kept = 0;
    for (const void* b : probe.buffers)
        released += !vb_is_buffer(b, 1);
    for (const void* t : probe.tables)
        tables_kept += vb_is_buffer(t, 20);
    char text[64];
    const int n = std::snprintf(text, sizeof text, "released %d buffers, kept %d tables\n",
                                released, tables_kept);
    ssize_t written = write(STDERR_FILENO, text, static_cast<size_t>(n));
    (void)written;
}

TEST(ImageFiltersDeathTest, BuffersAreReleasedAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            prepare_hw_path({});
            one_frame();
            probe.buffers[0] = recorder.seen.at(8).host;
            probe.buffers[1] = recorder.seen.at(17).host;
            probe.buffers[2] = recorder.seen.at(49).host;
            for (int t = 0; t < 6; ++t)
                probe.tables[t] = *HW_TABLES[t];
            probe.armed = true;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^released 3 buffers, kept 6 tables\n$");
}

} // namespace
