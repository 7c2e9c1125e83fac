// Names on the medium that anyone may have taken before the system writes there: a link to a file
// off the medium, or a pipe, at a name a capture, a snapshot or a calibration writes. The system
// answers the step as usual, writes its file in place of the planted entry, never writes through
// it nor waits on it, and "x" ends it normally.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "harness.h"
#include "vboard/rig.h"

namespace {

namespace fs = std::filesystem;

// The menu's last line: the first step of every case waits for it before typing its command.
const std::string MENU_END = "x - exit\n";
// The victim file's bytes; after the run they must still be exactly this, so any write through a
// planted link shows here.
const std::string OUTSIDE_TEXT = "a file off the medium\n";

// Reads the whole file as bytes; a missing or unreadable file gives an empty string, which none of
// the expected texts equals.
std::string text_of(const std::string& path)
{
    std::stringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return bytes.str();
}

void fifo(const std::string& path)
{
    // ASSERT in a void helper returns only from the helper, so a failed mkfifo is reported but the
    // case still runs.
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

// A 1920 x 1080 grey PNG that the system wrote, not the planted entry.
void expect_stored_view(const std::string& path)
{
    // symlink_status does not follow links, so a planted link or pipe still at this name fails
    // here even if its target is a good picture.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
    // IMREAD_UNCHANGED keeps the stored channel count, so the CV_8UC1 check sees what was written,
    // not a conversion.
    const cv::Mat stored = cv::imread(path, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(stored.type(), CV_8UC1) << path;
    EXPECT_EQ(stored.size(), cv::Size(1920, 1080)) << path;
}

// c turns capture mode on, f takes one pair, c again ends capture and prints the count, then x
// exits.
const std::vector<demo_step> CAPTURE_ONE = {{MENU_END, "c\n"},
                                            {"Capture mode ON\n", "f\n"},
                                            {"written to /media/calib\r\n", "c\n"},
                                            {"Captured 1 left-right image pairs\n", "x\n"}};

TEST(HostileWrites, PlantedNamesNeitherWrittenThroughNorWaitedOn)
{
    // plant runs before the system starts; printed is matched in order on the output with menus
    // removed; check looks at the medium after exit.
    struct Case {
        const char* name;
        std::function<void(const std::string& media, const std::string& outside)> plant;
        std::vector<demo_step> steps;
        std::vector<std::string> printed; // in this order
        std::function<void(const std::string& media)> check;
    } cases[] = {
        {"a link to a file off the medium at calib/left00.png during a capture",
         [](const std::string& media, const std::string& outside) {
             // The link sits at the name the first captured left picture takes, pointing at the
             // victim off the medium.
             fs::create_symlink(outside, media + "/calib/left00.png");
         },
         CAPTURE_ONE,
         {"Capturing stereo pair ... success \nStereo pair /media/calib/left00.png "
          "/media/calib/right00.png written to /media/calib\r\n",
          "Captured 1 left-right image pairs\n"},
         [](const std::string& media) {
             expect_stored_view(media + "/calib/left00.png");
             expect_stored_view(media + "/calib/right00.png");
             EXPECT_EQ(text_of(media + "/calib/info.txt"), "1\n");
         }},
        {"a pipe at calib/left00.png during f",
         [](const std::string& media, const std::string&) { fifo(media + "/calib/left00.png"); },
         CAPTURE_ONE,
         {"Stereo pair /media/calib/left00.png /media/calib/right00.png written to "
          "/media/calib\r\n"},
         [](const std::string& media) { expect_stored_view(media + "/calib/left00.png"); }},
        {"a pipe at snapshot/left00.png during t",
         [](const std::string& media, const std::string&) {
             fifo(media + "/snapshot/left00.png");
         },
         {{MENU_END, "t\n"}, {"written to /media/snapshot\r\n", "x\n"}},
         {"Snapshots /media/snapshot/left00.png /media/snapshot/right00.png written to "
          "/media/snapshot\r\n"},
         [](const std::string& media) { expect_stored_view(media + "/snapshot/left00.png"); }},
        {"a pipe at calib/info.txt.new at the end of a capture",
         [](const std::string& media, const std::string&) {
             // No pair is captured, yet the count must still reach info.txt as 0, so the pipe must
             // neither block the run nor take the count.
             fifo(media + "/calib/info.txt.new");
         },
         {{MENU_END, "c\n"}, {"Capture mode ON\n", "c\n", 3}, {"Captured 0 left-right image pairs\n", "x\n"}},
         {"Captured 0 left-right image pairs\n"},
         [](const std::string& media) {
             EXPECT_EQ(text_of(media + "/calib/info.txt"), "0\n");
         }},
        {"a pipe at calib/intrinsics.yml.new during 1",
         [](const std::string& media, const std::string&) {
             // Six rig poses, all expected to be detected, so the calibration runs to its end and
             // writes its files.
             write_rig_pairs(media + "/calib", {20, 60, 100, 140, 180, 220});
             fifo(media + "/calib/intrinsics.yml.new");
         },
         {{MENU_END, "1\n"},
          {"cameraMA_l = \n", "r\n"},
          {"Stereo calibration parameters restored\n", "x\n"}},
         {"6 pairs have been successfully detected.\n", "done with RMS error=",
          "Stereo calibration parameters restored\n"},
         [](const std::string& media) {
             const std::string calib = media + "/calib/";
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(calib + "intrinsics.yml")));
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(calib + "extrinsics.yml")));
             // The temporary names must be gone afterwards: the planted pipe is replaced, not left
             // behind.
             EXPECT_FALSE(fs::exists(fs::symlink_status(calib + "intrinsics.yml.new")));
             EXPECT_FALSE(fs::exists(fs::symlink_status(calib + "extrinsics.yml.new")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh medium for each case, so one case's planted entry cannot reach the next.
        const std::string media = fresh_dir("media_hostile_writes");
        fs::create_directories(media + "/calib");
        fs::create_directories(media + "/snapshot");
        // The victim lives in its own directory beside the medium; its parent is removed after the
        // case.
        const std::string outside = fresh_dir("outside_hostile_writes") + "/victim";
        std::ofstream(outside) << OUTSIDE_TEXT;
        c.plant(media, outside);
        // A write that opened a pipe would block, and the 120-second real-time limit then shows it
        // as timed_out.
        const demo_run run = run_demo(c.steps, {{"VBOARD_MEDIA", media}}, 120);
        // A hung run stops the whole test; the cases after it are not run.
        ASSERT_FALSE(run.timed_out) << run.out;
        EXPECT_TRUE(in_order(without_menus(run.out), c.printed)) << run.out;
        // The step must be answered as usual, with no error line.
        EXPECT_FALSE(contains(run.out, "Error")) << run.out;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(text_of(outside) == OUTSIDE_TEXT) << "the file off the medium was written";
        c.check(media);
        fs::remove_all(media);
        fs::remove_all(fs::path(outside).parent_path());
    }
}

} // namespace
