// Start-up and shutdown of build/stereo_demo on the virtual board.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>
#include <opencv2/imgcodecs.hpp>
#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string MAPPED = "Memory mapped at address P.\n";
const std::string MENU =
    "p - toggle passthrough mode\nc - toggle capture calibration frames\n"
    "f - capture calibration pair\nt - capture snapshot\n"
    "1 - compute stereo calibration from files\nr - read calibration matrixes from files\n"
    "s - run depth chain\nh - Toggle hw accelerator\nl - set scale\nx - exit\n";

// The mapping messages carry host addresses; everything else is compared as it stands.
std::string repeat(const std::string& s, int n)
{
    std::string r;
    while (n-- > 0)
        r += s;
    return r;
}

std::string good_start()
{
    const std::string stars(77, '*');
    return "\n\r\n\r" + stars + "\n\r" +
           "*  Vorlane Tessarics Dept., ZEVA LB QM, p.o.r." + std::string(30, ' ') + "*\n\r" +
           "*  HDMI In/Out Application on ZEVA FMC Board" + std::string(32, ' ') + "*\n\r" +
           stars + "\n\r\n\r" +
           "OpenCV version (version - major.minor.subminor) : " CV_VERSION " = " +
           std::to_string(CV_MAJOR_VERSION) + "." + std::to_string(CV_MINOR_VERSION) + "." +
           std::to_string(CV_SUBMINOR_VERSION) + "\n" +
           "Time measurement calibration (1s) .... \r\n"
           "Measured 1050000000 timer ticks in interval\r\n"
           "Measured timestamp frequency: 1050000000.000000 Hz\r\n"
           "/dev/mem opened.\n" +
           MAPPED +
           "Initialize I2C controller for ZEVA ... OK\n\r"
           "Initialize HDMI IN - ADV7611 ... OK\n\r"
           "Initialize HDMI OUT - ADV7511 ... OK\n\r"
           "Initialize Timing Controller ... " +
           MAPPED + " 3840x1080p30  OK\n\r" + "Initialize VDMA ... Common Init ... " +
           repeat(MAPPED, 9) + "Common Init OK\r\n" + "TX Init ... OK\n\r";
}

const std::string INPUT_ACCEPTED =
    "HDMII cable plugged\n\r"
    "ADV7611 Video Input Information\n"
    "\r\tVideo Input      = HDMI, Progressive\n"
    "\r\tColor Depth      = 8 bits per channel\n"
    "\r\tHSYNC Timing     = hav=3840, hfp=88, hsw=44(hsp=0), hbp=118\n"
    "\r\tVSYNC Timing     = vav=1080, vfp=03, vsw=05(vsp=1), vbp=132\n"
    "\r\tVideo Dimensions = 3840 x 1080\n"
    "\r\tPixel Clock      = 148.500000 MHz\n"
    "\r\tFrame rate       = 29.760712 FPS\r\n"
    "Initialize VDMA ... RX Init ... OK\r\n";

const std::string PARKED_AND_THREAD =
    "Starting VDMA parking mode ...\r\nParking started\r\n\n Thread created successfully\n";

const std::string SHUTDOWN = "Memory device closed\r\nExiting ...\r\n";

// The console thread prints the menu and, after "x", "Bye ..." while the main thread goes on with
// its own lines; each print is whole, but the two threads' prints may come in either order. Takes
// the console thread's prints, in their order, out of OUT from the parking on; false when one
// of them is not there.
bool take_console_prints(std::string& out)
{
    std::vector<std::string> prints;
    for (size_t at = 0, end; (end = MENU.find('\n', at)) != std::string::npos; at = end + 1)
        prints.push_back(MENU.substr(at, end + 1 - at));
    prints.push_back("Bye ...\n");
    size_t at = out.find("Parking started\r\n");
    if (at == std::string::npos)
        return false;
    for (const std::string& p : prints) {
        at = out.find(p, at);
        if (at == std::string::npos)
            return false;
        out.erase(at, p.size());
    }
    return true;
}

TEST(StartUp, GoodStartThenExitTranscript)
{
    const demo_run run = run_demo({{"x - exit\n", "x\n"}});
    ASSERT_FALSE(run.timed_out);
    std::string out = without_addresses(run.out);
    ASSERT_TRUE(take_console_prints(out)) << out;
    EXPECT_EQ(out, good_start() + INPUT_ACCEPTED + PARKED_AND_THREAD + SHUTDOWN);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// Without a cable the input check finds nothing and says nothing; the main loop reports the
// missing video at its first time-out, unless "x" came before it.
TEST(StartUp, NoCableStillStartsAndExits)
{
    const demo_run run = run_demo({{"x - exit\n", "x\n"}}, {{"VBOARD_SOURCE", "none"}});
    ASSERT_FALSE(run.timed_out);
    std::string out = without_addresses(run.out);
    ASSERT_TRUE(take_console_prints(out)) << out;
    const std::string no_video = "No video is arriving on the HDMI input\r\n";
    const std::string start = good_start() + PARKED_AND_THREAD;
    EXPECT_TRUE(out == start + SHUTDOWN || out == start + no_video + SHUTDOWN) << out;
    EXPECT_EQ(run.status, 0);
}

// What a person sees of the video when the system has got past start-up.
enum class video_seen {
    not_checked, // start-up ended, or the fault concerns the end of the run only
    none_stored, // the input stores no picture
    none_shown,  // pictures are stored, but the monitor never gets one
};

struct Failure {
    const char* faults;
    const char* ending; // the end of standard output
    int status;
    // A fault that start-up survives: the system's reaction, texts on standard output in this
    // order; the last one is awaited before "x" is typed.
    std::vector<std::string> reaction = {};
    video_seen video = video_seen::not_checked;
};

const char SHUTDOWN_END[] = "Memory device closed\r\nExiting ...\r\n";
const char UNMAP_FAILED[] =
    "Can't unmap memory from user space.\nMemory device closed\r\nExiting ...\r\n";
const std::string NO_VIDEO = "No video is arriving on the HDMI input\r\n";

// Each fault has its effect: a failure ends start-up where it happens, with its text and status;
// a fault that start-up survives shows in what the system says and in the video. Each fault is a
// test of its own, so that each run has the whole time limit to itself on a busy machine.
const Failure INJECTED_FAILURES[] = {
        {"alloc:1", "Error in memory allocation\n", 1},
        {"alloc:2", "Error in memory allocation\n", 1},
        {"alloc:3", "Error in memory allocation\n", 1},
        {"alloc:4", "Error in memory allocation\n", 1},
        {"alloc:5", "Error in memory allocation\n", 1},
        {"alloc:6", "Error in memory allocation\n", 1},
        {"open", "Can't open /dev/mem.\n", 1},
        {"map:iic", "Can't map the memory to user space.\nIIC mapping to userspace failed\r\n", 1},
        {"i2c-busy", "Initialize I2C controller for ZEVA ... Cannot init controller ... FAILED\n\r", 1},
        {"i2c-nak:mux", "Cannot select ZEVA IO Expander ... FAILED\n\r", 1},
        {"i2c-nak:expander", "Cannot configure IO Expander directions ... FAILED\n\r", 1},
        {"i2c-nak:hdmi-rx", "Initialize HDMI IN - ADV7611 ... FAILED\n\r", 1},
        {"i2c-nak:hdmi-tx", "Initialize HDMI OUT - ADV7511 ... Cannot clear ADV7511 HPD interrupt ... FAILED\n\r", 1},
        {"i2c-arb:mux", "Cannot select ZEVA IO Expander ... FAILED\n\r", 1},
        {"i2c-arb:expander", "Cannot configure IO Expander directions ... FAILED\n\r", 1},
        {"i2c-arb:hdmi-rx", "Initialize HDMI IN - ADV7611 ... FAILED\n\r", 1},
        {"i2c-arb:hdmi-tx", "Initialize HDMI OUT - ADV7511 ... Cannot clear ADV7511 HPD interrupt ... FAILED\n\r", 1},
        {"i2c-stall:mux", "Cannot select ZEVA IO Expander ... FAILED\n\r", 1},
        {"i2c-stall:expander", "Cannot configure IO Expander directions ... FAILED\n\r", 1},
        {"i2c-stall:hdmi-rx", "Initialize HDMI IN - ADV7611 ... FAILED\n\r", 1},
        {"i2c-stall:hdmi-tx", "Initialize HDMI OUT - ADV7511 ... Cannot clear ADV7511 HPD interrupt ... FAILED\n\r", 1},
        {"vtc-lookup", "Initialize Timing Controller ... VTC instance with ID 0 not found ... ", 1},
        {"map:vtc", "Initialize Timing Controller ... Can't map the memory to user space.\nVTC mapping to userspace failed\r\n", 1},
        {"vtc-init", "Initialize Timing Controller ... Memory mapped at address P.\nInitialization failed 1 ... ", 1},
        {"vdma-lookup", "Memory mapped at address P.\nVDMA instance with ID 0 not found ... ", 1},
        {"map:vdma", "Can't map the memory to user space.\nVDMA mapping to userspace failed\r\n", 1},
        {"vdma-reset-stuck", "Memory mapped at address P.\nInitialization failed 1 ... ", 1},
        {"vdma-halted:mm2s", "TX Init ... Cannot start VDMA TX transfer ... FAILED\n\r", 1},
        // The input channel cannot start, or starts without knowing where a picture begins: no
        // picture is stored, and the main loop says so at its first frame-synchronisation
        // time-out.
        {"vdma-halted:s2mm", SHUTDOWN_END, 0,
         {"Initialize VDMA ... RX Init ... Cannot start VDMA RX transfer ... FAILED\r\n",
          "Parking started\r\n", NO_VIDEO},
         video_seen::none_stored},
        {"vdma-no-fsync", SHUTDOWN_END, 0,
         {"Initialize VDMA ... RX Init ... Cannot set VDMA RX fsync ... FAILED\r\n",
          "Parking started\r\n", NO_VIDEO},
         video_seen::none_stored},
        // The timing controller never leaves reset; the system does not look, and its start-up
        // succeeds. The output has no timing, so its channel never takes up the store it is
        // parked on: the input runs, the monitor stays dark.
        {"vtc-reset-stuck", SHUTDOWN_END, 0,
         {" 3840x1080p30  OK\n\r", "RX Init ... OK\r\n", "Parking started\r\n", NO_VIDEO},
         video_seen::none_shown},
        {"unmap:iic", UNMAP_FAILED, 1},
        {"unmap:vtc", UNMAP_FAILED, 1},
        {"unmap:fb0", UNMAP_FAILED, 1},
        {"unmap:vdma", UNMAP_FAILED, 1},
};

// A case is named by its faults in the test's messages.
void PrintTo(const Failure& c, std::ostream* os)
{
    *os << c.faults;
}

class InjectedFailure : public ::testing::TestWithParam<Failure> {
};

TEST_P(InjectedFailure, HasItsEffect)
{
    const Failure& c = GetParam();
    const std::string monitor = fresh_dir("injected_monitor");
    std::vector<demo_step> steps;
    if (!c.reaction.empty())
        steps.push_back({c.reaction.back(), "x\n"});
    const demo_run run =
        run_demo(steps, {{"VBOARD_FAULTS", c.faults}, {"VBOARD_MONITOR", monitor}}, 60);
    ASSERT_FALSE(run.timed_out) << "no reaction within the time limit\n" << run.out;
    const std::string out = without_addresses(run.out);
    const std::string ending = c.ending;
    EXPECT_GE(out.size(), ending.size());
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), ending.size())), ending) << out;
    EXPECT_TRUE(in_order(out, c.reaction)) << out;
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");
    const bool shown = std::filesystem::exists(monitor + "/monitor.png");
    switch (c.video) {
    case video_seen::none_stored:
        EXPECT_EQ(run.last_frame, 0u);
        break;
    case video_seen::none_shown:
        EXPECT_GT(run.last_frame, 0u);
        EXPECT_FALSE(shown);
        break;
    case video_seen::not_checked:
        break;
    }
}

// Test names hold letters, digits and underscores only.
std::string fault_name(const ::testing::TestParamInfo<Failure>& info)
{
    std::string name = info.param.faults;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(StartUp, InjectedFailure, ::testing::ValuesIn(INJECTED_FAILURES),
                         fault_name);

// A failure to map store k ends start-up after the k stores before it were mapped; each store is
// a test of its own.
class FrameStoreMappingFailure : public ::testing::TestWithParam<int> {
};

TEST_P(FrameStoreMappingFailure, EndsStartUpAfterTheStoresBefore)
{
    const int k = GetParam();
    const demo_run run = run_demo({}, {{"VBOARD_FAULTS", "map:fb" + std::to_string(k)}});
    ASSERT_FALSE(run.timed_out) << run.out;
    const std::string ending = "Common Init ... " + repeat(MAPPED, k) +
                               "Can't map the memory to user space.\n"
                               "VDMA FB mapping to userspace failed\r\n";
    const std::string out = without_addresses(run.out);
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), ending.size())), ending) << out;
    EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(StartUp, FrameStoreMappingFailure, ::testing::Range(0, 8));

TEST(StartUp, RuntimeThatCannotOpenEndsWithItsOwnText)
{
    const demo_run run = run_demo({}, {{"VBOARD_FAULTS", "xlnk"}});
    EXPECT_NE(run.err.find("ERROR: unable to open xlnk\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 255);
}

TEST(Shutdown, FailedReleaseIsReportedAndNotSuccess)
{
    const demo_run run =
        run_demo({{"Thread created successfully\n", "x\n"}}, {{"VBOARD_FAULTS", "unmap:fb2"}});
    EXPECT_NE(run.out.find("Bye ...\nCan't unmap memory from user space.\nMemory device closed\r\n"
                           "Exiting ...\r\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 1);
}

} // namespace

namespace {

// With a monitor directory the board writes the rig's ground truth at start and the HDMI output
// picture, at the latest when the process ends.
TEST(Monitor, WritesRigTruthAndOutputPicture)
{
    const std::string monitor = fresh_dir("monitor_e2e");
    const demo_run run = run_demo({{"x - exit\n", "p\n"}, {"Passthrough mode ON\n", "x\n"}},
                                  {{"VBOARD_MONITOR", monitor}});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
    const cv::Mat picture = cv::imread(monitor + "/monitor.png");
    EXPECT_EQ(picture.cols, 3840);
    EXPECT_EQ(picture.rows, 1080);
    cv::FileStorage truth(monitor + "/rig.yml", cv::FileStorage::READ);
    ASSERT_TRUE(truth.isOpened());
    cv::Mat M1;
    truth["M1"] >> M1;
    EXPECT_EQ(M1.size(), cv::Size(3, 3));
}

} // namespace
