// Resources that run short in a command end nothing: under a real limit of address space or of
// descriptors, set as a shell's ulimit sets it, the calibration either ends as usual or stops
// with one line naming the resource, never blames a picture for it, keeps the earlier
// calibration, and "x" ends the system with status 0; every other command and mode does the same
// with its own line. The limits are found on the machine at hand: first the least one under
// which the system starts and ends, then levels above it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

constexpr unsigned long MIB = 1ul << 20;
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
    if (contains(run.out, REPLAY_STOPPED)) {
        EXPECT_TRUE(contains(run.out, REPLAY_STOPPED + named + "\n")) << at;
    }
    return stopped;
}

// The least address space under which the system starts and ends, to 256 KiB.
unsigned long least_address_space()
{
    return least_that_runs(64 * MIB, 4096 * MIB, MIB / 4,
                           [](unsigned long v) { return starts_and_ends(RLIMIT_AS, v); });
}

// Temporary files of writes, anywhere on the medium.
std::vector<std::string> temporaries(const std::string& media)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(media))
        if (entry.path().filename().string().find(".new") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

TEST(ShortResources, AddressSpaceThatRunsShortDuringACalibrationEndsNothing)
{
    if (sanitized())
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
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

// A command or mode run under address-space limits from the least that starts upward: at each
// level it is done or stops with its own line for memory, the output going back to passthrough
// for a mode, and "x" ends the system with status 0; no temporary file stays on the medium, and
// the pairs that the count covers are all there.
struct command_case {
    const char* name;
    std::vector<demo_step> steps; // given with "x" after them
    const char* stopped;          // the command's line when memory runs short
    bool needs_calibration;
    // Whether some level must stop it: the previews of "c" and the hardware path of "h" need
    // little beyond what the start-up and the load need, so that they may never run short.
    bool must_stop;
    // Whether the steps end with "p" while the mode runs or once it has stopped: the toggle's
    // word then tells whether the output went back to passthrough (OFF) or the mode ran on (ON,
    // as a running mode keeps passthrough off).
    bool ends_with_passthrough_toggle;
};

class CommandUnderAddressSpace : public testing::TestWithParam<command_case> {};

constexpr unsigned FRAMES = 12;

TEST_P(CommandUnderAddressSpace, IsDoneOrStopsWithItsLine)
{
    if (sanitized())
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
    const command_case& c = GetParam();
    const unsigned long least = least_address_space();
    bool any_stopped = false;
    for (const unsigned long more_kib : {0ul, 256ul, 512ul, 1024ul, 2048ul, 4096ul, 8192ul, 12288ul,
                                         16384ul, 20480ul, 24576ul, 28672ul, 32768ul, 40960ul,
                                         49152ul, 65536ul, 98304ul, 131072ul}) {
        const std::string media = c.needs_calibration ? media_with_true_calibration("media")
                                                      : fresh_dir("media");
        std::vector<demo_step> steps = c.steps;
        steps.push_back({"", "x\n", FRAMES});
        const demo_run run =
            run_demo(steps, {{"VBOARD_MEDIA", media}}, 120, {{RLIMIT_AS, least + more_kib * 1024}});
        const std::string at = std::string(c.name) + " at the least address space + " +
                               std::to_string(more_kib) + " KiB\n" + run.out + run.err;
        ASSERT_FALSE(run.timed_out) << at;
        EXPECT_EQ(run.status, 0) << at;
        EXPECT_TRUE(contains(run.out, "Exiting ...")) << at;
        EXPECT_TRUE(temporaries(media).empty()) << at;
        // Any shortage is the command's own (or the load's that the depth chain needs), for
        // memory; nothing is blamed on a file.
        const size_t stops = count_of(run.out, std::string(c.stopped) + "memory\n");
        const bool stopped = stops > 0;
        EXPECT_EQ(count_of(run.out, "not enough "),
                  stops + count_of(run.out, std::string(LOAD_STOPPED) + "memory\n"))
            << at;
        EXPECT_FALSE(contains(run.out, "can not write")) << at;
        any_stopped = any_stopped || stopped;
        if (c.ends_with_passthrough_toggle) {
            // A mode may run short at any of its frames, before the toggle or after it.
            const std::string toggled = "Passthrough mode ";
            const size_t toggle = run.out.find(toggled);
            const size_t stop = run.out.find(c.stopped);
            ASSERT_NE(toggle, std::string::npos) << at;
            const std::string word = stop < toggle ? "OFF\n" : "ON\n";
            EXPECT_EQ(run.out.compare(toggle + toggled.size(), word.size(), word), 0) << at;
        }
        if (c.name == std::string("f")) {
            unsigned pairs = 0;
            std::ifstream(media + "/calib/info.txt") >> pairs;
            for (unsigned k = 0; k < pairs; ++k) {
                char left[32], right[32];
                std::snprintf(left, sizeof left, "/calib/left%02u.png", k);
                std::snprintf(right, sizeof right, "/calib/right%02u.png", k);
                EXPECT_TRUE(std::filesystem::is_regular_file(media + left)) << at;
                EXPECT_TRUE(std::filesystem::is_regular_file(media + right)) << at;
            }
        }
    }
    if (c.must_stop) {
        EXPECT_TRUE(any_stopped) << c.name << ": no level ran short: the test shows nothing";
    }
}

const char* const SNAPSHOT_STOPPED = "Error: the snapshot stopped: not enough ";
const char* const CAPTURE_STOPPED = "Error: the capture stopped: not enough ";
const char* const DEPTH_CHAIN_STOPPED = "Error: the depth chain stopped: not enough ";

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandUnderAddressSpace,
    testing::Values(
        command_case{"t", {{MENU_END, "t\n"}, {"", "t\n", FRAMES}}, SNAPSHOT_STOPPED, false, true,
                     false},
        command_case{"f",
                     {{MENU_END, "c\n"},
                      {"Capture mode ", "f\n", FRAMES},
                      {"", "f\n", FRAMES},
                      {"", "f\n", FRAMES},
                      {"", "p\n", FRAMES}},
                     CAPTURE_STOPPED, false, true, true},
        command_case{"c", {{MENU_END, "c\n"}, {"", "p\n", FRAMES}}, CAPTURE_STOPPED, false, false,
                     true},
        command_case{"s", {{MENU_END, "r\n"}, {"", "s\n", FRAMES}, {"", "p\n", FRAMES}},
                     DEPTH_CHAIN_STOPPED, true, true, true},
        // The hardware path runs with passthrough on: the toggle tells nothing there.
        command_case{"h",
                     {{MENU_END, "h\n"}, {"", "r\n"}, {"", "s\n", FRAMES}, {"", "s\n", FRAMES}},
                     DEPTH_CHAIN_STOPPED, true, false, false}),
    [](const testing::TestParamInfo<command_case>& info) { return std::string(info.param.name); });

} // namespace
