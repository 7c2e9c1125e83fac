// The whole calibration chain on the stereo rig, as a user types it: capture pairs spread over
// the rig's cycle, calibrate, load; the result judged against the rig's ground truth (rig.yml).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "harness.h"
#include "rig_row_errors.h"

namespace {

const std::string MENU_END = "x - exit\n";
constexpr int PAIRS = 15;
// The first pair is taken when capture mode starts and fourteen more follow at this spacing, so
// the pairs span 14 x 40 = 560 frames of the cycle.
constexpr unsigned FRAMES_BETWEEN_PAIRS = 40; // the rig's cycle is 600 frames

struct calibration {
    cv::Mat M1, D1, M2, D2, R, T, R1, R2, P1, P2;
};

// Any key missing from a file leaves its matrix empty; the caller checks only M1 and P2 for
// emptiness.
calibration read_calibration(const std::string& intrinsics, const std::string& extrinsics)
{
    calibration c;
    cv::FileStorage in(intrinsics, cv::FileStorage::READ);
    in["M1"] >> c.M1;
    in["D1"] >> c.D1;
    in["M2"] >> c.M2;
    in["D2"] >> c.D2;
    cv::FileStorage ex(extrinsics, cv::FileStorage::READ);
    ex["R"] >> c.R;
    ex["T"] >> c.T;
    ex["R1"] >> c.R1;
    ex["R2"] >> c.R2;
    ex["P1"] >> c.P1;
    ex["P2"] >> c.P2;
    return c;
}

// A missing label gives -1, which the RMS check below rejects; std::stod reads the number that
// directly follows the label.
double number_after(const std::string& out, const std::string& label)
{
    const size_t at = out.find(label);
    if (at == std::string::npos)
        return -1;
    return std::stod(out.substr(at + label.size()));
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * (v.size() - 1))];
}

TEST(StereoChain, CaptureCalibrateAndLoadMatchTheRig)
{
    const std::string media = fresh_dir("media_chain");
    const std::string monitor = fresh_dir("monitor_chain");
    // Capture mode goes on after the menu, and the first pair is asked for once the mode is
    // confirmed.
    std::vector<demo_step> steps{{MENU_END, "c\n"}, {"Capture mode ON\n", "f\n"}};
    // Each later "f" waits for the previous pair's write message, so the pairs are captured one
    // after another, fifteen in all.
    for (int pair = 1; pair < PAIRS; ++pair)
        steps.push_back({"written to /media/calib\r\n", "f\n", FRAMES_BETWEEN_PAIRS});
    // After the fifteenth write, capture mode goes off. The count message then starts calibration,
    // the printed camera matrix starts the read-back, and the restore message ends the run.
    steps.push_back({"written to /media/calib\r\n", "c\n"});
    steps.push_back({"Captured 15 left-right image pairs\n", "1\n"});
    steps.push_back({"cameraMA_l = \n", "r\n"});
    steps.push_back({"Stereo calibration parameters restored\n", "x\n"});
    const demo_run run = run_demo(steps, {{"VBOARD_MEDIA", media}, {"VBOARD_MONITOR", monitor}}, 600);
    ASSERT_FALSE(run.timed_out) << run.out;
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // The medium: fifteen plain grey pairs and their count.
    for (int pair = 0; pair < PAIRS; ++pair)
        for (const char* side : {"left", "right"}) {
            // Sixteen bytes hold the longest name, "right14.png", with its terminator.
            char file[16];
            std::snprintf(file, sizeof file, "%s%02d.png", side, pair);
            const std::string name = media + "/calib/" + file;
            const cv::Mat picture = cv::imread(name, cv::IMREAD_UNCHANGED);
            EXPECT_EQ(picture.size(), cv::Size(1920, 1080)) << name;
            EXPECT_EQ(picture.type(), CV_8UC1) << name;
        }
    std::ifstream info(media + "/calib/info.txt");
    std::stringstream count;
    count << info.rdbuf();
    EXPECT_EQ(count.str(), "15\n");

    // The console as the user sees it.
    EXPECT_NE(without_menus(run.out).find("Capturing stereo pair ... success \n"
                           "Stereo pair /media/calib/left00.png /media/calib/right00.png written "
                           "to /media/calib\r\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Captured 15 left-right image pairs\n"), std::string::npos);
    EXPECT_NE(run.out.find("/media/calib/right14.png\n15 pairs have been successfully detected.\n"
                           "Running stereo calibration ...\ndone with RMS error="),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Stereo calibration parameters restored\n"), std::string::npos);

    // Against the truth.
    const double rms = number_after(run.out, "done with RMS error=");
    EXPECT_GT(rms, 0);
    EXPECT_LT(rms, 0.3);
    // The rig's file holds both the camera matrices and the pose keys, so it serves as both
    // inputs.
    const calibration truth = read_calibration(monitor + "/rig.yml", monitor + "/rig.yml");
    const calibration c =
        read_calibration(media + "/calib/intrinsics.yml", media + "/calib/extrinsics.yml");
    ASSERT_FALSE(c.M1.empty());
    ASSERT_FALSE(c.P2.empty());
    // Both cameras' focal lengths are held to within 0.5% of the left camera's true one.
    const double f_true = truth.M1.at<double>(0, 0);
    for (const cv::Mat* m : {&c.M1, &c.M2}) {
        EXPECT_NEAR(m->at<double>(0, 0), f_true, 0.005 * f_true);
        EXPECT_NEAR(m->at<double>(1, 1), f_true, 0.005 * f_true);
    }
    for (int k = 0; k < 2; ++k) {
        const cv::Mat& found = k ? c.M2 : c.M1;
        const cv::Mat& want = k ? truth.M2 : truth.M1;
        // The principal point of each camera must lie within 3 pixels of its own true value.
        EXPECT_NEAR(found.at<double>(0, 2), want.at<double>(0, 2), 3.0) << "camera " << k;
        EXPECT_NEAR(found.at<double>(1, 2), want.at<double>(1, 2), 3.0) << "camera " << k;
    }
    // Only the length of the translation is compared, within 0.5%; its direction is not checked.
    const double baseline = cv::norm(truth.T);
    EXPECT_NEAR(cv::norm(c.T), baseline, 0.005 * baseline);
    // At least 90% of the row errors, taken at index 0.9 of the sorted list, must be half a pixel
    // or less.
    EXPECT_LE(percentile(rig_row_errors({{c.M1, c.M2}, {c.D1, c.D2}, c.R1, c.R2, c.P1, c.P2}), 0.9),
              0.5);
}

} // namespace
