// A medium on which a replacement of the calibration pair was cut short between its renames (the
// new intrinsics beside the old extrinsics, none after a first calibration, or anything else that
// does not load with them, and the new extrinsics at extrinsics.yml.new), met by a "1" that cannot
// save its own files: "1" finishes the earlier replacement before it fails, or keeps it when the
// rename cannot be done, and "r" then restores that pair.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "harness.h"
#include "vboard/rig.h"

namespace {

namespace fs = std::filesystem;

const std::string MENU_END = "x - exit\n";
const std::string RESTORED = "Stereo calibration parameters restored\n";

// The rig's true intrinsics and extrinsics as file texts, tied by the pair text PAIR.
std::map<std::string, std::string> true_pair(const std::string& pair)
{
    const vb_rig_truth& t = vb_rig();
    cv::FileStorage in(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    in << "M1" << t.M1 << "D1" << t.D1 << "M2" << t.M2 << "D2" << t.D2 << "pair" << pair;
    cv::FileStorage ex(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    ex << "R" << t.R << "T" << t.T << "R1" << t.R1 << "R2" << t.R2 << "P1" << t.P1 << "P2" << t.P2
       << "Q" << t.Q << "pair" << pair;
    return {{"intrinsics", in.releaseAndGetString()}, {"extrinsics", ex.releaseAndGetString()}};
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(PendingReplacement, ACalibrationThatCannotSaveFinishesOrKeepsItAndTheLoadRestoresIt)
{
    const auto pending = true_pair("pending pair");
    const auto earlier = true_pair("earlier pair");
    const std::string not_saved =
        "Error: can not save the intrinsic parameters\nThe earlier calibration files are kept\n";
    const std::string not_finished = "Error: can not finish the earlier replacement from "
                                     "/media/calib/extrinsics.yml.new\n"
                                     "The earlier calibration files are kept\n";
    const struct {
        const char* name;
        std::function<void(const std::string& path)> plant; // at extrinsics.yml
        bool finished; // the rename over it goes through
    } cases[] = {
        {"an earlier pair",
         [&](const std::string& p) { write_text(p, earlier.at("extrinsics")); }, true},
        {"a first calibration", [](const std::string&) {}, true},
        {"a directory", [](const std::string& p) { fs::create_directory(p); }, false},
        {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string media = fresh_dir("media_pending_replacement");
        const std::string calib = media + "/calib";
        fs::create_directories(calib);
        write_rig_pairs(calib, {20, 60, 100, 140, 180, 220});
        write_text(calib + "/intrinsics.yml", pending.at("intrinsics"));
        c.plant(calib + "/extrinsics.yml");
        write_text(calib + "/extrinsics.yml.new", pending.at("extrinsics"));
        fs::create_directory(calib + "/intrinsics.yml.new");
        auto want = directory_contents(calib);
        if (c.finished) {
            want["extrinsics.yml"] = want.at("extrinsics.yml.new");
            want.erase("extrinsics.yml.new");
        }

        const std::string said = c.finished ? not_saved : not_finished;
        const demo_run run = run_demo({{MENU_END, "1\n"}, {said, "r\n"}, {RESTORED, "x\n"}},
                                      {{"VBOARD_MEDIA", media}}, 60);
        ASSERT_FALSE(run.timed_out) << run.out;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(in_order(run.out, {"6 pairs have been successfully detected.\n", "\n" + said,
                                       RESTORED}))
            << run.out;
        EXPECT_EQ(count_of(run.out, "Error"), 1u) << run.out;
        EXPECT_TRUE(directory_contents(calib) == want);
        fs::remove_all(media);
    }
}

} // namespace
