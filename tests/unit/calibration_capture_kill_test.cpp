// A capture killed at any point of its "f" steps, on a medium holding an earlier capture's pairs,
// its count and the good calibration made from them: the count covers only pairs whose two
// pictures come from one capture, so "1" afterwards keeps the good calibration or stores a sound
// one, never one made from a new left picture beside an earlier right one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "board_fixture.h"
#include "calibration.h"
#include "ctrl_thread.h"
#include "fb_ctrl.h"
#include "media_call_probe.h"
#include "test_dir.h"
#include "vboard/rig.h"

namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr int STORE_WORDS = 4096; // two-byte pixels per frame-store line
constexpr u32 IN_STORE = 5, SHOWN_STORE = 1;
constexpr int CAPTURE_ENDED = 3; // the child's exit code when no kill came
constexpr int MOST_RENAMES = 40; // far more than a capture of NEW_FRAMES makes
// Board frames of the rig, one in each of its poses (held 40 frames each): the earlier capture
// and the new one show different poses, so a pair mixed of the two describes no rig.
const std::vector<uint64_t> EARLIER_FRAMES = {20, 60, 100, 140, 180, 220};
const std::vector<uint64_t> NEW_FRAMES = {300, 340, 380};
// The rig's pairs calibrate to an RMS error of about 0.1 pixel; a mixed pair to tens of pixels.
constexpr double SOUND_RMS = 1.0;

// A stored picture's name: "left" or "right" and the pair's number in two digits or more.
std::string picture_name(const char* side, size_t pair)
{
    char number[24];
    std::snprintf(number, sizeof number, "%02zu", pair);
    return side + std::string(number) + ".png";
}

std::string text_of(const std::string& path)
{
    std::stringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return bytes.str();
}

// The rig's pictures of FRAMES, side by side.
std::vector<cv::Mat> rig_pictures(const std::vector<uint64_t>& frames)
{
    std::vector<cv::Mat> pictures;
    for (const uint64_t frame : frames)
        pictures.push_back(vb_rig_render(frame).clone());
    return pictures;
}

// The input picture as the frame store holds it (luma; chroma 128).
std::vector<uint16_t> input_store(const cv::Mat& picture)
{
    std::vector<uint16_t> store(static_cast<size_t>(NUMROWS) * STORE_WORDS, 0x8000);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x)
            store[static_cast<size_t>(y) * STORE_WORDS + x] = 0x8000 | picture.at<uint8_t>(y, x);
    return store;
}

cv::Mat view(const cv::Mat& picture, int side)
{
    return picture.colRange(side * VB_RIG_WIDTH, (side + 1) * VB_RIG_WIDTH);
}

// Which capture the stored picture of side SIDE (0 left, 1 right) of pair PAIR comes from:
// 'e'arlier, 'n'ew, or '?' (neither).
char capture_of(const std::string& path, size_t pair, int side, const std::vector<cv::Mat>& earlier,
                const std::vector<cv::Mat>& renewed)
{
    const cv::Mat stored = cv::imread(path, cv::IMREAD_UNCHANGED);
    const auto shows = [&](const std::vector<cv::Mat>& pictures) {
        return pair < pictures.size() && stored.size() == cv::Size(VB_RIG_WIDTH, VB_RIG_HEIGHT) &&
               cv::norm(stored, view(pictures[pair], side), cv::NORM_INF) == 0;
    };
    return shows(earlier) ? 'e' : shows(renewed) ? 'n' : '?';
}

int renames_done, kill_after;

void kill_at_rename(const char*)
{
    if (++renames_done == kill_after)
        raise(SIGKILL);
}

class CalibrationCaptureKill : public ::testing::Test {
protected:
    void SetUp() override
    {
        vb_settings settings;
        settings.media = test_dir("media");
        media = settings.media;
        ASSERT_NO_FATAL_FAILURE(open_board({}, settings));
        shown.assign(static_cast<size_t>(NUMROWS) * STORE_WORDS, 0);
    }
    void TearDown() override { fb_id = before; }

    std::string calib(const std::string& name) const { return media + "/calib/" + name; }

    // "1" as the system runs it on the pair count the medium holds; what it printed.
    std::string calibrate()
    {
        const int count = std::atoi(text_of(calib("info.txt")).c_str());
        std::vector<std::string> list;
        for (int pair = 0; pair < count; ++pair)
            for (const char* side : {"left", "right"})
                list.push_back("/media/calib/" + picture_name(side, static_cast<size_t>(pair)));
        CaptureStdout();
        StereoCalib(shown.data(), list, cv::Size(10, 7), 1.0f, true, true, true);
        return GetCapturedStdout();
    }

    std::string calibration() const
    {
        return text_of(calib("intrinsics.yml")) + text_of(calib("extrinsics.yml"));
    }

    // The new capture's "f" steps, one pair each, as attempt_capture serves them.
    void capture(const std::vector<std::vector<uint16_t>>& inputs)
    {
        UINTPTR stores[8] = {};
        stores[SHOWN_STORE] = reinterpret_cast<UINTPTR>(shown.data());
        fb_id.inputFrame = IN_STORE;
        fb_id.readingFrame = SHOWN_STORE;
        std::vector<cv::Point2f> lcorners, rcorners;
        u32 img_cap = 0;
        for (const std::vector<uint16_t>& in : inputs) {
            stores[IN_STORE] = reinterpret_cast<UINTPTR>(in.data());
            ctrl_flags.capture_frame = true;
            attempt_capture(stores, lcorners, rcorners, img_cap);
        }
    }

    std::string media;
    std::vector<uint16_t> shown;
    const fb_id_t before = fb_id;
};

double printed_rms(const std::string& out)
{
    const std::string label = "done with RMS error=";
    const size_t at = out.find(label);
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + label.size());
}

TEST_F(CalibrationCaptureKill, TheCountCoversWholePairsOfOneCaptureAtEveryKill)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // The earlier capture and the good calibration made from it, kept aside to start each kill.
    const std::vector<cv::Mat> earlier_pictures = rig_pictures(EARLIER_FRAMES);
    const std::vector<cv::Mat> new_pictures = rig_pictures(NEW_FRAMES);
    fs::create_directories(media + "/calib");
    for (size_t pair = 0; pair < earlier_pictures.size(); ++pair) {
        cv::imwrite(calib(picture_name("left", pair)), view(earlier_pictures[pair], 0));
        cv::imwrite(calib(picture_name("right", pair)), view(earlier_pictures[pair], 1));
    }
    std::ofstream(calib("info.txt")) << EARLIER_FRAMES.size() << "\n";
    const std::string first = calibrate();
    ASSERT_LT(printed_rms(first), SOUND_RMS) << first;
    ASSERT_GE(printed_rms(first), 0) << first;
    const std::string good = calibration();
    const std::string earlier = media + "/earlier";
    fs::copy(media + "/calib", earlier);

    std::vector<std::vector<uint16_t>> inputs;
    for (const cv::Mat& picture : new_pictures)
        inputs.push_back(input_store(picture));

    bool ended = false;
    int telling = 0;
    for (kill_after = 1; !ended && kill_after <= MOST_RENAMES; ++kill_after) {
        SCOPED_TRACE("killed after rename " + std::to_string(kill_after));
        fs::remove_all(media + "/calib");
        fs::copy(earlier, media + "/calib");
        EXPECT_EXIT(
            {
                std::freopen("/dev/null", "w", stdout); // the child's console lines say nothing here
                renames_done = 0;
                rename_probe = kill_at_rename;
                capture(inputs);
                _exit(CAPTURE_ENDED);
            },
            [&](int status) {
                ended = WIFEXITED(status) && WEXITSTATUS(status) == CAPTURE_ENDED;
                return ended || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            },
            "");

        const std::string count_text = text_of(calib("info.txt"));
        const int count = std::atoi(count_text.c_str());
        EXPECT_EQ(count_text, std::to_string(count) + "\n");
        bool mixed_within_earlier_count = false;
        for (size_t pair = 0; pair < std::max(EARLIER_FRAMES.size(), static_cast<size_t>(count));
             ++pair) {
            const char from_left = capture_of(calib(picture_name("left", pair)), pair, 0,
                                              earlier_pictures, new_pictures);
            const char from_right = capture_of(calib(picture_name("right", pair)), pair, 1,
                                               earlier_pictures, new_pictures);
            if (static_cast<int>(pair) < count) {
                EXPECT_TRUE(from_left == from_right && from_left != '?')
                    << "counted pair " << pair << ": left " << from_left << ", right "
                    << from_right;
            }
            mixed_within_earlier_count = mixed_within_earlier_count || from_left != from_right;
        }
        if (ended) {
            EXPECT_EQ(count, static_cast<int>(NEW_FRAMES.size()));
            continue;
        }
        // Where the earlier count would cover a mix, "1" must not store a calibration from it.
        if (!mixed_within_earlier_count)
            continue;
        ++telling;
        const std::string out = calibrate();
        const double rms = printed_rms(out);
        if (calibration() != good) {
            EXPECT_TRUE(rms >= 0 && rms < SOUND_RMS) << out;
        }
    }
    EXPECT_TRUE(ended) << "the capture did not end within " << MOST_RENAMES << " renames";
    EXPECT_EQ(telling, static_cast<int>(NEW_FRAMES.size())); // after each new left picture
}

} // namespace
