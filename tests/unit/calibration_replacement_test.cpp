// A replacement of the calibration pair cut short at any point: "r" then restores the old pair or
// the new one whole (finishing the replacement), or refuses a mix with a message; it never loads
// the intrinsics of one calibration with the extrinsics of another. A later "1" finishes such a
// replacement before it stores its own, so that whatever becomes of it, "r" still finds a pair.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "board_fixture.h"
#include "calibration.h"
#include "calibration_check.h"
#include "calibration_load.h"
#include "ctrl_thread.h"
#include "main.h"
#include "media_call_probe.h"
#include "media_files.h"
#include "runtime/hw_runtime.h"
#include "test_dir.h"
#include "vboard/rig.h"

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

const char* const RESTORED = "Stereo calibration parameters restored\n";
const char* const MIX_REFUSED = "Error: invalid calibration in /media/calib/extrinsics.yml: the "
                                "two calibration files do not belong together\n";
const char* const EARLIER_KEPT = "The earlier calibration files are kept\n";

// The focal length of the left camera that the intrinsics text INTRINSICS holds.
double focal_of(const std::string& intrinsics)
{
    cv::FileStorage in(intrinsics, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    cv::Mat M1;
    in["M1"] >> M1;
    return M1.empty() ? 0 : M1.at<double>(0, 0);
}

size_t kill_at_step;

void exit_at_step(size_t renamed)
{
    if (renamed == kill_at_step)
        _exit(0);
}

constexpr int STORE_WORDS = 4096; // two-byte pixels per frame-store line
constexpr int CALIBRATION_ENDED = 3; // the child's exit code when no kill came
constexpr int RIG_PAIRS = 3;

int renames_done, kill_after;

void kill_at_rename(const char*)
{
    if (++renames_done == kill_after)
        raise(SIGKILL);
}

void kill_after_renames(int renames)
{
    kill_after = renames;
    renames_done = 0;
    rename_probe = kill_at_rename;
}

void kill_before_renames(size_t renamed)
{
    if (renamed == 0)
        raise(SIGKILL);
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
    // A pipe is never opened, so that a test whose code under test left one cannot block.
    std::string text(const std::string& name) const
    {
        if (!fs::is_regular_file(path(name)))
            return "<not a regular file>";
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

    // Rig pairs at frames spread over the rig's cycle for "1", in a directory of their own on the
    // medium (calib/ is made afresh for each step).
    void put_rig_pairs()
    {
        fs::create_directories(media + "/pairs");
        for (int k = 0; k < RIG_PAIRS; ++k) {
            const cv::Mat picture = vb_rig_render(k * VB_RIG_CYCLE_FRAMES / RIG_PAIRS);
            for (int side = 0; side < 2; ++side) {
                const std::string name =
                    "/pairs/" + std::string(side ? "right" : "left") + std::to_string(k) + ".png";
                cv::imwrite(media + name,
                            picture.colRange(side * VB_RIG_WIDTH, (side + 1) * VB_RIG_WIDTH));
                pairs.push_back("/media" + name);
            }
        }
    }

    // "1" on the rig pairs; what it printed.
    std::string calibrate()
    {
        std::vector<uint16_t> store(static_cast<size_t>(NUMROWS) * STORE_WORDS, 0);
        CaptureStdout();
        StereoCalib(store.data(), pairs, cv::Size(10, 7), 1.0f, true, true, true);
        return GetCapturedStdout();
    }

    // "1" run in a child process that PREPARE sets up to be killed at one of its steps; true when
    // the kill came.
    bool calibrate_killed(void (*prepare)())
    {
        bool killed = false;
        GTEST_FLAG_SET(death_test_style, "fast");
        EXPECT_EXIT(
            {
                std::freopen("/dev/null", "w", stdout); // the child's console lines say nothing here
                prepare();
                calibrate();
                _exit(CALIBRATION_ENDED);
            },
            [&](int status) {
                killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
                return killed || (WIFEXITED(status) && WEXITSTATUS(status) == CALIBRATION_ENDED);
            },
            "");
        return killed;
    }

    // "r" restores the pair WANT whole: it is in force and the two files hold it.
    void expect_restored(const pair_texts_t& want)
    {
        EXPECT_EQ(load(), RESTORED);
        EXPECT_TRUE(s.have_calibration);
        if (s.have_calibration) {
            EXPECT_NEAR(s.M1.at<double>(0, 0), focal_of(want.intrinsics), 1e-3);
        }
        EXPECT_EQ(text("intrinsics.yml"), want.intrinsics);
        EXPECT_EQ(text("extrinsics.yml"), want.extrinsics);
    }

    std::string media;
    loop_state_t s;
    std::vector<std::string> pairs;
};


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

// A second "1" after a first one was killed between its renames (the new intrinsics beside the
// old extrinsics, or none after a first calibration, and the new extrinsics at extrinsics.yml.new)
// that cannot save its own files: it has finished the first one's replacement before, so "r"
// restores the first one's new pair.
TEST_F(CalibrationReplacement, ASecondCalibrationThatCannotSaveLeavesThePendingPair)
{
    const struct {
        const char* name;
        bool had_old;
        bool full_medium; // every flush fails as on a full medium; else a directory at intrinsics.yml.new
        const char* printed;
    } cases[] = {
        {"a directory at intrinsics.yml.new", true, false,
         "Error: can not save the intrinsic parameters\n"},
        {"a directory at intrinsics.yml.new after a first calibration", false, false,
         "Error: can not save the intrinsic parameters\n"},
        {"a full medium", true, true,
         "Error: can not save the intrinsic parameters\n"
         "Error: can not save the extrinsic parameters\n"},
    };
    put_rig_pairs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        killed_replacement(1, c.had_old);
        if (c.full_medium)
            fsync_probe = [](int) { return ENOSPC; };
        else
            fs::create_directory(path("intrinsics.yml.new"));
        const std::string out = calibrate();
        fsync_probe = nullptr;
        EXPECT_NE(out.find(std::string("\n") + c.printed + EARLIER_KEPT), std::string::npos) << out;
        EXPECT_EQ(out.find("can not finish"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(path("extrinsics.yml.new")));
        expect_restored(NEW);
    }
}

// A second "1" killed after each of its renames, or after its files are written before their
// renames: "r" restores the first one's new pair until the second one's intrinsics are in place,
// and the second one's pair from then on.
TEST_F(CalibrationReplacement, ASecondCalibrationKilledAtEveryStepLeavesAPairToLoad)
{
    // The second one's pair, as it stores it when nothing stops it.
    put_rig_pairs();
    killed_replacement(1);
    EXPECT_FALSE(calibrate_killed([] {}));
    const pair_texts_t second = {text("intrinsics.yml"), text("extrinsics.yml")};
    EXPECT_FALSE(fs::exists(path("intrinsics.yml.new")));
    EXPECT_FALSE(fs::exists(path("extrinsics.yml.new")));
    ASSERT_NE(second.intrinsics, NEW.intrinsics);
    ASSERT_NE(focal_of(second.intrinsics), 0);
    ASSERT_NE(second.extrinsics, OLD.extrinsics);
    ASSERT_NE(second.extrinsics, NEW.extrinsics);
    expect_restored(second);

    const struct {
        const char* name;
        void (*prepare)();
        bool had_old;
        const pair_texts_t* restored;
    } cases[] = {
        {"after the rename that finishes the first replacement",
         [] { kill_after_renames(1); }, true, &NEW},
        {"after a first calibration, after the rename that finishes it",
         [] { kill_after_renames(1); }, false, &NEW},
        {"with its files written, before their renames",
         [] { replacement_step_hook = kill_before_renames; }, true, &NEW},
        {"after a first calibration, with its files written, before their renames",
         [] { replacement_step_hook = kill_before_renames; }, false, &NEW},
        {"after the rename of its intrinsics",
         [] { kill_after_renames(2); }, true, &second},
        {"after the rename of its extrinsics",
         [] { kill_after_renames(3); }, true, &second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        killed_replacement(1, c.had_old);
        EXPECT_TRUE(calibrate_killed(c.prepare));
        expect_restored(*c.restored);
    }
}

// A pending replacement whose finishing rename fails (a medium that refuses renames): "1"
// replaces nothing, says so, and leaves the new extrinsics where "r" finishes with them.
TEST_F(CalibrationReplacement, APendingReplacementThatCannotBeFinishedIsLeftForTheLoad)
{
    put_rig_pairs();
    killed_replacement(1);
    rename_refusal_probe = [](const char*) { return EIO; };
    const std::string out = calibrate();
    // While renames are refused, "r" loads the pending pair as it stands (its texts were checked
    // whole) and leaves the files as they are.
    const std::string loaded = load();
    rename_refusal_probe = nullptr;
    EXPECT_EQ(loaded, RESTORED);
    ASSERT_TRUE(s.have_calibration);
    EXPECT_EQ(s.M1.at<double>(0, 0), 1300);
    EXPECT_EQ(s.M2.at<double>(1, 1), 1300);
    EXPECT_NE(out.find("\nError: can not finish the earlier replacement from "
                       "/media/calib/extrinsics.yml.new\n"
                       "The earlier calibration files are kept\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("can not save"), std::string::npos) << out;
    EXPECT_EQ(text("intrinsics.yml"), NEW.intrinsics);
    EXPECT_EQ(text("extrinsics.yml"), OLD.extrinsics);
    EXPECT_EQ(text("extrinsics.yml.new"), NEW.extrinsics);
    EXPECT_FALSE(fs::exists(path("intrinsics.yml.new")));
    expect_restored(NEW);
    EXPECT_FALSE(fs::exists(path("extrinsics.yml.new")));
}

// A replacement cut short between its renames whose intrinsics stand beside anything at the
// extrinsics' name that does not load with them: the new extrinsics under their temporary name
// are the pending pair's, so "r" finishes the replacement (or loads the pair as it stands when
// the rename cannot be done), and a "1" that cannot save its own files finishes it or keeps it,
// never removes it.
TEST_F(CalibrationReplacement, APendingPairIsRecognisedWhateverStandsAtTheExtrinsics)
{
    const std::string not_finished = "Error: can not finish the earlier replacement from "
                                     "/media/calib/extrinsics.yml.new\n";
    const std::string not_saved = "Error: can not save the intrinsic parameters\n";
    const struct {
        const char* name;
        void (*plant)(const std::string& path);
        bool finished; // the rename over it goes through
    } cases[] = {
        {"a directory", [](const std::string& p) { fs::create_directory(p); }, false},
        {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, true},
        {"a text that cannot be parsed",
         [](const std::string& p) { std::ofstream(p, std::ios::binary) << "R1: [1, 2\n"; }, true},
        {"a file larger than a calibration file may be",
         [](const std::string& p) {
             std::ofstream(p, std::ios::binary)
                 << OLD.extrinsics << std::string(CALIBRATION_FILE_MAX_BYTES, '#') << "\n";
         },
         true},
        // Even one that carries the pending pair's own text is no partner when it does not load.
        {"a file of the pending pair whose node is no matrix",
         [](const std::string& p) {
             std::ofstream(p, std::ios::binary) << "%YAML:1.0\n---\nR1: 3\npair: \"new pair\"\n";
         },
         true},
    };
    const auto expect_pending_loaded = [this] {
        EXPECT_EQ(load(), RESTORED);
        EXPECT_TRUE(s.have_calibration);
        if (s.have_calibration) {
            EXPECT_EQ(s.M1.at<double>(0, 0), 1300);
        }
    };
    put_rig_pairs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "r" alone.
        killed_replacement(1);
        fs::remove(path("extrinsics.yml"));
        c.plant(path("extrinsics.yml"));
        expect_pending_loaded();
        EXPECT_EQ(text("intrinsics.yml"), NEW.intrinsics);
        if (c.finished) {
            EXPECT_EQ(text("extrinsics.yml"), NEW.extrinsics);
            EXPECT_FALSE(fs::exists(path("extrinsics.yml.new")));
        } else {
            EXPECT_EQ(text("extrinsics.yml.new"), NEW.extrinsics);
        }

        // A "1" that cannot save its own files (a directory at intrinsics.yml.new), then "r".
        killed_replacement(1);
        fs::remove(path("extrinsics.yml"));
        c.plant(path("extrinsics.yml"));
        fs::create_directory(path("intrinsics.yml.new"));
        const std::string out = calibrate();
        EXPECT_NE(out.find("\n" + (c.finished ? not_saved : not_finished) + EARLIER_KEPT),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find(c.finished ? not_finished : not_saved), std::string::npos) << out;
        if (c.finished) {
            expect_restored(NEW);
            EXPECT_FALSE(fs::exists(path("extrinsics.yml.new")));
        } else {
            EXPECT_TRUE(fs::is_directory(path("extrinsics.yml")));
            EXPECT_EQ(text("extrinsics.yml.new"), NEW.extrinsics);
            expect_pending_loaded();
            EXPECT_EQ(text("extrinsics.yml.new"), NEW.extrinsics);
        }
    }
}

} // namespace
