// Files on the medium that anyone may have written, each met by the system as a user would meet
// it ("r" or "1" in virtual time), on a medium that held a good calibration: the system says
// what it refuses, the medium keeps what it held, and "x" still ends the system normally.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "harness.h"
#include "vboard/rig.h"

namespace {

namespace fs = std::filesystem;

// The last menu line; each run's first step waits for it before typing its command.
const std::string MENU_END = "x - exit\n";
// Printed when "r" accepts the calibration; counted to check that a refused one restores nothing.
const std::string RESTORED = "Stereo calibration parameters restored\n";

// For example, invalid("intrinsics", "the file cannot be parsed") gives "Error: invalid
// calibration in /media/calib/intrinsics.yml: the file cannot be parsed\n".
std::string invalid(const char* file, const std::string& reason)
{
    return std::string("Error: invalid calibration in /media/calib/") + file + ".yml: " + reason +
           "\n";
}

void write_text(const std::string& path, const std::string& text)
{
    // Binary, so the bytes are written as given, the carriage-return case's \r included.
    std::ofstream(path, std::ios::binary) << text;
}

// The rig's true calibration with the nodes of CHANGED changed, as the calibration files.
void write_truth_with(const std::string& calib, const std::map<std::string, cv::Mat>& changed)
{
    const vb_rig_truth& t = vb_rig();
    // All eleven true nodes; a changed node replaces its entry, and a name outside the two lists
    // below is added to m but never written.
    std::map<std::string, cv::Mat> m{{"M1", t.M1}, {"D1", t.D1}, {"M2", t.M2}, {"D2", t.D2},
                                     {"R", t.R},   {"T", t.T},   {"R1", t.R1}, {"R2", t.R2},
                                     {"P1", t.P1}, {"P2", t.P2}, {"Q", t.Q}};
    for (const auto& [node, value] : changed)
        m[node] = value;
    // Both files are rewritten whole, holding only the listed nodes.
    cv::FileStorage in(calib + "/intrinsics.yml", cv::FileStorage::WRITE);
    for (const char* name : {"M1", "D1", "M2", "D2"})
        in << name << m[name];
    cv::FileStorage ex(calib + "/extrinsics.yml", cv::FileStorage::WRITE);
    for (const char* name : {"R", "T", "R1", "R2", "P1", "P2", "Q"})
        ex << name << m[name];
}

// The rig's true calibration with the first TEXT of its intrinsics written as INSTEAD.
void write_truth_with_text(const std::string& calib, const std::string& text,
                           const std::string& instead)
{
    // Reads the file the medium now holds; at() throws when it is missing, and only the first
    // occurrence of TEXT is replaced.
    std::string intrinsics = directory_contents(calib).at("intrinsics.yml");
    const size_t at = intrinsics.find(text);
    // A fatal failure here ends only this helper; the test goes on and fails.
    ASSERT_NE(at, std::string::npos) << text << " in\n" << intrinsics;
    write_text(calib + "/intrinsics.yml", intrinsics.replace(at, text.size(), instead));
}

// Board frames in six different poses of the rig's cycle (40 frames a pose).
const std::vector<uint64_t> SPREAD_POSES = {20, 60, 100, 140, 180, 220};

struct hostile_case {
    const char* name;
    // Runs after the medium holds the true calibration and before the medium is recorded for
    // comparison.
    std::function<void(const std::string& calib)> make_hostile; // on a medium with a good calibration
    const char* command;                                         // "r\n" or "1\n"
    std::string message;                                         // what the command prints
    // Empty: an "r" after the command must print the command's message again.
    std::string then_read;                                       // what an "r" after it prints
};

TEST(HostileMedium, RefusedWithAMessageAndTheMediumKept)
{
    const vb_rig_truth& t = vb_rig();
    cv::Mat negative_focal = t.M1.clone();
    // The vertical focal length becomes -1400.
    negative_focal.at<double>(1, 1) = -1400;
    cv::Mat last_row = t.M1.clone();
    last_row.at<double>(2, 2) = 2;
    // An eight-coefficient distortion: D2's five values, two zeros, and the last coefficient, k6,
    // set to 1e300.
    cv::Mat huge_k6 = cv::Mat::zeros(1, 8, CV_64F);
    t.D2.copyTo(huge_k6.colRange(0, 5));
    huge_k6.at<double>(7) = 1e300;
    cv::Mat tiny_focal = t.M1.clone();
    // Printed by the system as 1e-07.
    tiny_focal.at<double>(0, 0) = 1e-7;
    cv::Mat projection_last_row = t.P1.clone();
    projection_last_row.at<double>(2, 2) = 5;
    cv::Mat mirrored = t.R1.clone();
    // Negating one row makes the determinant -1, a reflection.
    mirrored.row(0) *= -1;
    const std::string projection_form = "must be a rectified projection [f 0 cx tx; 0 f cy ty; "
                                        "0 0 1 0] with f from 1 to below 2048";
    // Calibrations that pass every check of their values and show nothing.
    cv::Mat focal_of_one_pixel = t.M1.clone();
    focal_of_one_pixel.at<double>(0, 0) = focal_of_one_pixel.at<double>(1, 1) = 1;
    cv::Mat centre_far_above = t.M1.clone();
    centre_far_above.at<double>(1, 2) = -2000;
    cv::Mat rectified_focal_of_one_pixel[2] = {t.P1.clone(), t.P2.clone()};
    for (cv::Mat& p : rectified_focal_of_one_pixel)
        p.at<double>(0, 0) = p.at<double>(1, 1) = 1;
    cv::Mat turned_away;
    // A turn of 80 degrees about the vertical axis, applied after the true left rectification.
    cv::Rodrigues(cv::Vec3d(0, 80 * CV_PI / 180, 0), turned_away);
    turned_away = turned_away * t.R1;
    const auto left_view = [](const std::string& share) {
        return invalid("extrinsics", "the rectified view of the left camera " + share);
    };
    const auto misread = [](const std::string& number) {
        return invalid("intrinsics", "the number " + number + " cannot be read as written");
    };

    const std::vector<hostile_case> cases = {
        {"50000 nested brackets",
         [](const std::string& calib) {
             // The brackets are never closed.
             write_text(calib + "/intrinsics.yml", "%YAML:1.0\n---\nM1: " + std::string(50000, '['));
         },
         "r\n", invalid("intrinsics", "the file cannot be parsed"), ""},
        {"a key nested in a key 20000 times on one line",
         [](const std::string& calib) {
             std::string text = "%YAML:1.0\n---\n";
             for (int i = 0; i < 20000; ++i)
                 text += "a: ";
             write_text(calib + "/extrinsics.yml", text + "1\n");
         },
         "r\n", invalid("extrinsics", "node \"R1\" is missing"), ""},
        {"a camera matrix followed by 40000 dashes",
         [](const std::string& calib) {
             write_text(calib + "/intrinsics.yml",
                        "%YAML:1.0\n---\nM1: " + std::string(40000, '-'));
         },
         "r\n", invalid("intrinsics", "node \"M1\" is not a matrix"), ""},
        {"2 MB file",
         [](const std::string& calib) {
             // 2 << 20 is 2097152 spaces, far past the 65536-byte limit.
             write_text(calib + "/intrinsics.yml", "%YAML:1.0\n---\n" + std::string(2 << 20, ' '));
         },
         "r\n", invalid("intrinsics", "the file is larger than 65536 bytes"), ""},
        {"a camera matrix claiming 65536 x 65536 elements",
         [](const std::string& calib) {
             // The header claims 65536 x 65536 elements while the data holds nine.
             write_text(calib + "/intrinsics.yml",
                        "%YAML:1.0\n---\nM1: !!opencv-matrix\n   rows: 65536\n   cols: 65536\n"
                        "   dt: d\n   data: [1400, 0, 960, 0, 1400, 540, 0, 0, 1]\n");
         },
         "r\n", invalid("intrinsics", "\"M1\" must be a 3 x 3 matrix of doubles"), ""},
        {"line ends of a single carriage return",
         [](const std::string& calib) {
             std::string text = directory_contents(calib).at("intrinsics.yml");
             // Every \n becomes \r, so the file holds no line feed.
             std::replace(text.begin(), text.end(), '\n', '\r');
             write_text(calib + "/intrinsics.yml", text);
         },
         "r\n", invalid("intrinsics", "the file cannot be parsed"), ""},
        {"camera matrix of zeros",
         [](const std::string& calib) {
             write_truth_with(calib, {{"M2", cv::Mat::zeros(3, 3, CV_64F)}});
         },
         "r\n", invalid("intrinsics", "\"M2\" focal length 0 is not positive"), ""},
        {"negative focal length",
         [&](const std::string& calib) { write_truth_with(calib, {{"M1", negative_focal}}); }, "r\n",
         invalid("intrinsics", "\"M1\" focal length -1400 is not positive"), ""},
        {"last row of a camera matrix not 0 0 1",
         [&](const std::string& calib) { write_truth_with(calib, {{"M1", last_row}}); }, "r\n",
         invalid("intrinsics", "\"M1\" last row must be 0 0 1"), ""},
        {"a focal length of 1e-7",
         [&](const std::string& calib) { write_truth_with(calib, {{"M1", tiny_focal}}); }, "r\n",
         invalid("intrinsics", "\"M1\" focal length 1e-07 is below one pixel"), ""},
        {"a rectified projection whose last row is 0 0 5 0",
         [&](const std::string& calib) { write_truth_with(calib, {{"P1", projection_last_row}}); },
         "r\n", invalid("extrinsics", "\"P1\" " + projection_form), ""},
        {"a rectification that mirrors",
         [&](const std::string& calib) { write_truth_with(calib, {{"R1", mirrored}}); }, "r\n",
         invalid("extrinsics", "\"R1\" must be a rotation (orthonormal, determinant +1)"), ""},
        {"a pair node that is not a text",
         [](const std::string& calib) {
             std::string text = directory_contents(calib).at("extrinsics.yml");
             // A pair node holding a list is appended to the true extrinsics.
             write_text(calib + "/extrinsics.yml", text + "pair: [1, 2]\n");
         },
         "r\n", invalid("extrinsics", "the two calibration files do not belong together"), ""},
        // Numbers the parser would read as others: M1's focal length 1400 written as 1382, 1 and
        // 0 past 32 bits, and its row count 3 so.
        {"M1's focal length written as 4294968678",
         [](const std::string& calib) { write_truth_with_text(calib, "[ 1400.", "[ 4294968678"); },
         "r\n", misread("4294968678"), ""},
        {"M1's focal length written as 4294967297",
         [](const std::string& calib) { write_truth_with_text(calib, "[ 1400.", "[ 4294967297"); },
         "r\n", misread("4294967297"), ""},
        {"M1's focal length written as 4294967296",
         [](const std::string& calib) { write_truth_with_text(calib, "[ 1400.", "[ 4294967296"); },
         "r\n", misread("4294967296"), ""},
        {"M1's row count written as 4294967299",
         [](const std::string& calib) { write_truth_with_text(calib, "rows: 3", "rows: 4294967299"); },
         "r\n", misread("4294967299"), ""},
        {"M1's focal lengths of one pixel",
         [&](const std::string& calib) { write_truth_with(calib, {{"M1", focal_of_one_pixel}}); },
         "r\n", left_view("draws on 0% of the picture's area (at least 6% needed)"), ""},
        {"M1's principal point 2000 pixels above the picture",
         [&](const std::string& calib) { write_truth_with(calib, {{"M1", centre_far_above}}); },
         "r\n",
         left_view("takes 0% of its pixels from inside the picture (at least 6.5% needed)"), ""},
        {"rectified focal lengths of one pixel",
         [&](const std::string& calib) {
             // Both rectified projections get a focal length of 1.
             write_truth_with(calib, {{"P1", rectified_focal_of_one_pixel[0]},
                                      {"P2", rectified_focal_of_one_pixel[1]}});
         },
         "r\n",
         left_view("takes 0% of its pixels from inside the picture (at least 6.5% needed)"), ""},
        {"the left rectification turned by 80 degrees",
         [&](const std::string& calib) { write_truth_with(calib, {{"R1", turned_away}}); }, "r\n",
         left_view("takes 0% of its pixels from inside the picture (at least 6.5% needed)"), ""},
        {"k6 = 1e300", [&](const std::string& calib) { write_truth_with(calib, {{"D2", huge_k6}}); },
         "r\n",
         invalid("intrinsics", "\"D2\" value 1e+300 is beyond any lens (at most 10000 either way)"),
         ""},
        // Both within one held pose of the rig: the calibration converges (RMS about 0.07), its
        // rectification does not.
        {"two pairs of nearly the same pose",
         [](const std::string& calib) { write_rig_pairs(calib, {443, 448}); }, "1\n",
         "Error: stereo calibration failed: \"P1\" holds a value that is not finite\n", RESTORED},
        {"a directory in place of the extrinsics file",
         [](const std::string& calib) {
             // Six spread pairs let the calibration compute; the extrinsics file is then replaced
             // by a directory, so its saving fails.
             write_rig_pairs(calib, SPREAD_POSES);
             fs::remove(calib + "/extrinsics.yml");
             fs::create_directory(calib + "/extrinsics.yml");
         },
         "1\n",
         "Error: can not save the extrinsic parameters\nThe earlier calibration files are kept\n",
         "Error: invalid calibration in /media/calib/extrinsics.yml: the file is not a regular "
         "file\n"},
    };
    // Each case runs on a medium of its own, removed at the end.
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string media = media_with_true_calibration("media_hostile");
        // The true calibration's bytes, written back after the first run.
        const auto good = directory_contents(media + "/calib");
        c.make_hostile(media + "/calib");
        // The hostile medium as it stands; the first run must leave it byte for byte as it was.
        const auto before = directory_contents(media + "/calib");
        const std::string then_read = c.then_read.empty() ? c.message : c.then_read;
        // The command, then "r" once its message appears, then "x" once then_read appears, within
        // 60 seconds.
        const demo_run run = run_demo({{MENU_END, c.command}, {c.message, "r\n"}, {then_read, "x\n"}},
                                      {{"VBOARD_MEDIA", media}}, 60);
        EXPECT_FALSE(run.timed_out) << run.out;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        // When then_read equals the message, the message must appear twice, once from the command
        // and once from the "r".
        EXPECT_TRUE(in_order(run.out, {c.message, then_read})) << run.out;
        EXPECT_FALSE(contains(run.out, "Error: can not save the intrinsic parameters")) << run.out;
        // Only the case whose then_read is RESTORED expects one restoration; every other case
        // expects none.
        EXPECT_EQ(count_of(run.out, RESTORED), then_read == RESTORED ? 1u : 0u) << run.out;
        // The whole calib tree is compared, pictures and info.txt included.
        EXPECT_TRUE(directory_contents(media + "/calib") == before);

        // The bad file replaced by the good one: the calibration is restored again.
        for (const char* name : {"intrinsics.yml", "extrinsics.yml"}) {
            // remove_all, since extrinsics.yml may be a directory.
            fs::remove_all(media + "/calib/" + name);
            write_text(media + "/calib/" + name, good.at(name));
        }
        // A second run on the same medium, now holding the true calibration again.
        const demo_run again =
            run_demo({{MENU_END, "r\n"}, {RESTORED, "x\n"}}, {{"VBOARD_MEDIA", media}}, 60);
        EXPECT_FALSE(again.timed_out) << again.out;
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(count_of(again.out, RESTORED), 1u) << again.out;
        fs::remove_all(media);
    }
}

} // namespace
