// A file-size limit (as a shell's ulimit -f sets it) ends nothing: a write it refuses fails as a
// write the medium refuses, with the step's line, its temporary file removed and the earlier
// files kept, and "x" ends the system with status 0.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

const std::string MENU_END = "x - exit\n";

// Whether any file under DIR is a temporary one (NAME.new).
bool temporary_left(const std::string& dir)
{
    for (const auto& [name, content] : directory_contents(dir))
        if (name.find(".new") != std::string::npos)
            return true;
    return false;
}

TEST(FileSizeLimit, AWriteItRefusesFailsWithItsLineAndLeavesNothingHalfWritten)
{
    const struct {
        const char* name;
        std::vector<demo_step> steps;
        unsigned long limit;
        std::string line;
        const char* dir;
    } cases[] = {
        {"a snapshot", {{MENU_END, "t\n"}, {"Error: can not write /media/snapshot/left00.png\n", "x\n"}},
         100 * 1024, "Error: can not write /media/snapshot/left00.png\n", "snapshot"},
        {"a capture's pair",
         {{MENU_END, "c\n"}, {"Capture mode ON\n", "f\n"},
          {"Error: can not write /media/calib/left00.png\n", "c\n"}, {"Capture mode OFF", "x\n"}},
         100 * 1024, "Error: can not write /media/calib/left00.png\n", "calib"},
        {"the calibration files",
         {{MENU_END, "1\n"}, {"The earlier calibration files are kept\n", "x\n"}}, 1024,
         "Error: can not save the extrinsic parameters\nThe earlier calibration files are kept\n",
         "calib"},
    };
    for (const auto& c : cases) {
        const std::string media = media_with_true_calibration("media_file_size");
        write_rig_pairs(media + "/calib", {20, 60, 100, 140, 180, 220});
        const auto before = directory_contents(media + "/calib");
        const demo_run run = run_demo(c.steps, {{"VBOARD_MEDIA", media}}, 180, {{RLIMIT_FSIZE, c.limit}});
        EXPECT_FALSE(run.timed_out) << c.name << run.out;
        EXPECT_EQ(run.status, 0) << c.name << run.out << run.err;
        EXPECT_TRUE(contains(run.out, c.line)) << c.name << run.out;
        EXPECT_TRUE(contains(run.out, "Exiting ...")) << c.name;
        EXPECT_FALSE(temporary_left(media + "/" + c.dir)) << c.name;
        if (std::string(c.dir) == "calib") {
            auto after = directory_contents(media + "/calib");
            after.erase("info.txt"); // a capture sets its count to 0 before its first picture
            auto kept = before;
            kept.erase("info.txt");
            EXPECT_TRUE(after == kept) << c.name;
        }
        fs::remove_all(media);
    }
}

} // namespace
