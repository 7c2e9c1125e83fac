// Resources that run short during "1" end nothing: under a real limit of address space or of
// descriptors, set as a shell's ulimit sets it, the calibration either ends as usual or stops
// with one line naming the resource, never blames a picture for it, keeps the earlier
// calibration, and "x" ends the system with status 0. The limits are found on the machine at
// hand: first the least one under which the system starts and ends, then levels above it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string MENU_END = "x - exit\n";
const char* const STOPPED = "Error: stereo calibration stopped: not enough ";
const char* const REPLAY_STOPPED = "Error: the rectified replay stopped: not enough ";
const char* const LOAD_STOPPED = "Error: the calibration cannot be read: not enough ";

// Runs "1", "r" and "x" on four rig pairs and the true calibration under `resource` limited to
// `value`, and checks the run; true when the calibration stopped for the resource `named`. The
// load, too, restores a pair or stops for the resource, blaming no file.
bool calibrate_under(int resource, unsigned long value, const std::string& named)
{
    const std::string media = media_with_true_calibration("media");
    write_rig_pairs(media + "/calib", {20, 80, 140, 200});
    const auto before = directory_contents(media + "/calib");
    // "r" once "1" is past its search (or stopped), "x" once "r" is done, so that each is served.
    const demo_run run = run_demo({{MENU_END, "1\n"},
                                   {"cameraMA_l = \n", "r\n", 0, STOPPED},
                                   {"Stereo calibration parameters restored\n", "x\n", 0, LOAD_STOPPED}},
                                  {{"VBOARD_MEDIA", media}}, 120, {{resource, value}});
    const std::string at = "limit " + std::to_string(value) + "\n" + run.out + run.err;
    EXPECT_EQ(run.status, 0) << at;
    EXPECT_TRUE(contains(run.out, "Exiting ...")) << at;
    EXPECT_FALSE(contains(run.out, "cannot be read. Skipping")) << at;
    EXPECT_FALSE(contains(run.out, "could not be searched")) << at;
    EXPECT_FALSE(contains(run.out, "can not open")) << at;
    EXPECT_FALSE(contains(run.out, "invalid calibration")) << at;
    EXPECT_TRUE(contains(run.out, "Stereo calibration parameters restored\n") ||
                contains(run.out, LOAD_STOPPED + named + "\n"))
        << at;
    const bool stopped = contains(run.out, STOPPED);
    EXPECT_TRUE(stopped || contains(run.out, "done with RMS error=")) << at;
    if (stopped) {
        EXPECT_EQ(count_of(run.out, STOPPED), 1u) << at;
        EXPECT_TRUE(contains(run.out, STOPPED + named + "\n")) << at;
        EXPECT_EQ(directory_contents(media + "/calib"), before) << "the earlier files\n" << at;
    }
    if (contains(run.out, REPLAY_STOPPED))
        EXPECT_TRUE(contains(run.out, REPLAY_STOPPED + named + "\n")) << at;
    return stopped;
}

TEST(ShortResources, AddressSpaceThatRunsShortDuringACalibrationEndsNothing)
{
    if (sanitized())
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
    constexpr unsigned long MIB = 1ul << 20;
    const unsigned long least = least_that_runs(64 * MIB, 4096 * MIB, 32 * MIB, [](unsigned long v) {
        return starts_and_ends(RLIMIT_AS, v);
    });
    bool any_stopped = false;
    for (const unsigned long more : {32ul, 256ul})
        any_stopped = calibrate_under(RLIMIT_AS, least + more * MIB, "memory") || any_stopped;
    EXPECT_TRUE(any_stopped) << "no level ran short: the test shows nothing";
}

TEST(ShortResources, DescriptorsThatRunShortDuringACalibrationEndNothing)
{
    const unsigned long least = least_that_runs(4, 1024, 1, [](unsigned long v) {
        return starts_and_ends(RLIMIT_NOFILE, v);
    });
    bool any_stopped = false;
    for (const unsigned long more : {0ul, 2ul, 8ul, 32ul})
        any_stopped =
            calibrate_under(RLIMIT_NOFILE, least + more, "file descriptors") || any_stopped;
    EXPECT_TRUE(any_stopped) << "no level ran short: the test shows nothing";
}

} // namespace
