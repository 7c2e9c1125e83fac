// A replacement of the calibration pair cut short at any point: "r" then restores the old pair or
// the new one whole (finishing the replacement), or refuses a mix with a message; it never loads
// the intrinsics of one calibration with the extrinsics of another.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>

#include "board_fixture.h"
#include "calibration_load.h"
#include "ctrl_thread.h"
#include "main.h"
#include "media_files.h"
#include "runtime/hw_runtime.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

struct pair_texts_t {
    std::string intrinsics, extrinsics;
};

// A valid calibration whose cameras have focal length FOCAL, its files tied by the pair text PAIR.
pair_texts_t calibration(double focal, const std::string& pair)
{
    const cv::Mat M = (cv::Mat_<double>(3, 3) << focal, 0, 960, 0, focal, 540, 0, 0, 1);
    const cv::Mat D = cv::Mat::zeros(1, 5, CV_64F);
    const cv::Mat R = cv::Mat::eye(3, 3, CV_64F);
    const cv::Mat P1 = (cv::Mat_<double>(3, 4) << 1380, 0, 950, 0, 0, 1380, 540, 0, 0, 0, 1, 0);
    const cv::Mat P2 =
        (cv::Mat_<double>(3, 4) << 1380, 0, 950, -82800, 0, 1380, 540, 0, 0, 0, 1, 0);
    cv::FileStorage in(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    in << "M1" << M << "D1" << D << "M2" << M << "D2" << D << "pair" << pair;
    cv::FileStorage ex(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    ex << "R1" << R << "R2" << R << "P1" << P1 << "P2" << P2 << "pair" << pair;
    return {in.releaseAndGetString(), ex.releaseAndGetString()};
}

const pair_texts_t OLD = calibration(1400, "old pair");
const pair_texts_t NEW = calibration(1300, "new pair");
const pair_texts_t OTHER = calibration(1200, "other pair");

size_t kill_at_step;

void exit_at_step(size_t renamed)
{
    if (renamed == kill_at_step)
        _exit(0);
}

class CalibrationReplacement : public ::testing::Test {
protected:
    void SetUp() override
    {
        vb_settings settings;
        settings.media = test_dir("media");
        media = settings.media;
        open_board({}, settings);
        for (ap_fixed<32, 12>** table : {&cameraMA_l_fix, &cameraMA_r_fix, &irA_l_fix, &irA_r_fix})
            *table = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(4 * 9));
        for (ap_fixed<32, 12>** table : {&distC_l_fix, &distC_r_fix})
            *table = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(4 * 5));
    }
    std::string path(const std::string& name) const { return media + "/calib/" + name; }
    void put(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string text(const std::string& name) const
    {
        std::stringstream bytes;
        bytes << std::ifstream(path(name), std::ios::binary).rdbuf();
        return bytes.str();
    }

    // The medium as a kill at STEP of a replacement of the old pair (or of none) by the new one
    // leaves it.
    void killed_replacement(size_t step, bool had_old = true)
    {
        fs::remove_all(media + "/calib");
        fs::create_directories(media + "/calib");
        if (had_old) {
            put("intrinsics.yml", OLD.intrinsics);
            put("extrinsics.yml", OLD.extrinsics);
        }
        kill_at_step = step;
        GTEST_FLAG_SET(death_test_style, "fast");
        EXPECT_EXIT(
            {
                replacement_step_hook = exit_at_step;
                replace_files({{"/media/calib/intrinsics.yml", NEW.intrinsics},
                               {"/media/calib/extrinsics.yml", NEW.extrinsics}});
                std::exit(1);
            },
            ::testing::ExitedWithCode(0), "");
    }

    // "r" on a system without a calibration; what it printed.
    std::string load()
    {
        s = loop_state_t();
        ctrl_flags.read_calibration = true;
        CaptureStdout();
        load_calibration(s);
        return GetCapturedStdout();
    }

    std::string media;
    loop_state_t s;
};

const char* const RESTORED = "Stereo calibration parameters restored\n";
const char* const MIX_REFUSED = "Error: invalid calibration in /media/calib/extrinsics.yml: the "
                                "two calibration files do not belong together\n";

TEST_F(CalibrationReplacement, LoadAfterAKillRestoresAWholePairOrRefusesTheMix)
{
    struct Case {
        const char* name;
        size_t step;                    // where the replacement was killed
        const pair_texts_t* partner;    // put at extrinsics.yml.new afterwards, or removed
        bool change_partner;
        const char* printed;
        double focal;                   // of the pair in force afterwards; 0: none
        const pair_texts_t* files_after; // what intrinsics.yml and extrinsics.yml hold
        bool partner_after;              // extrinsics.yml.new still there
    } cases[] = {
        {"killed before the first rename", 0, nullptr, false, RESTORED, 1400, &OLD, true},
        {"killed between the renames", 1, nullptr, false, RESTORED, 1300, &NEW, false},
        {"killed after both renames", 2, nullptr, false, RESTORED, 1300, &NEW, false},
        {"a mix without its partner", 1, nullptr, true, MIX_REFUSED, 0, nullptr, false},
        {"a mix whose partner is another calibration's", 1, &OTHER, true, MIX_REFUSED, 0, nullptr,
         true},
    };
    for (const Case& c : cases) {
        killed_replacement(c.step);
        if (c.change_partner) {
            fs::remove(path("extrinsics.yml.new"));
            if (c.partner)
                put("extrinsics.yml.new", c.partner->extrinsics);
        }
        EXPECT_EQ(load(), c.printed) << c.name;
        EXPECT_EQ(s.have_calibration, c.focal != 0) << c.name;
        if (c.focal != 0) {
            EXPECT_EQ(s.M1.at<double>(0, 0), c.focal) << c.name;
            EXPECT_EQ(s.M2.at<double>(1, 1), c.focal) << c.name;
        }
        if (c.files_after) {
            EXPECT_EQ(text("intrinsics.yml"), c.files_after->intrinsics) << c.name;
            EXPECT_EQ(text("extrinsics.yml"), c.files_after->extrinsics) << c.name;
        } else { // a refused mix is left as it was
            EXPECT_EQ(text("intrinsics.yml"), NEW.intrinsics) << c.name;
            EXPECT_EQ(text("extrinsics.yml"), OLD.extrinsics) << c.name;
        }
        EXPECT_EQ(fs::exists(path("extrinsics.yml.new")), c.partner_after) << c.name;
    }
}

// The first calibration has no old extrinsics for its new intrinsics to stand beside.
TEST_F(CalibrationReplacement, AFirstCalibrationKilledBetweenItsRenamesIsFinished)
{
    killed_replacement(1, false);
    ASSERT_EQ(load(), RESTORED);
    EXPECT_EQ(s.M1.at<double>(0, 0), 1300);
    EXPECT_EQ(text("intrinsics.yml"), NEW.intrinsics);
    EXPECT_EQ(text("extrinsics.yml"), NEW.extrinsics);
    EXPECT_FALSE(fs::exists(path("extrinsics.yml.new")));

    // Without its partner the lone intrinsics are no calibration.
    killed_replacement(1, false);
    fs::remove(path("extrinsics.yml.new"));
    EXPECT_EQ(load(), "Error: can not open \"/media/calib/extrinsics.yml\"\n");
    EXPECT_FALSE(s.have_calibration);
}

// The next replacement removes what an interrupted one left, and leaves no temporary of its own.
TEST_F(CalibrationReplacement, NextReplacementClearsTheLeftovers)
{
    killed_replacement(0);
    EXPECT_EQ(replace_files({{"/media/calib/intrinsics.yml", OTHER.intrinsics},
                             {"/media/calib/extrinsics.yml", OTHER.extrinsics}})
                  .written,
              (std::vector<bool>{true, true}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(media + "/calib"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"extrinsics.yml", "intrinsics.yml"}));
    EXPECT_EQ(load(), RESTORED);
    EXPECT_EQ(s.M1.at<double>(0, 0), 1200);
}

} // namespace
