// Each node a calibration load uses is judged for the role it plays, in the form the calibration
// writes and the library's calibration gives: a camera matrix [fx 0 cx; 0 fy cy; 0 0 1] with focal
// lengths of at least one pixel, a rectification that is a rotation, a rectified projection
// [f 0 cx tx; 0 f cy ty; 0 0 1 0] with f of at least one pixel, the same in both views. Every
// element of a form is pinned by a case of its own, made by editing a sound calibration.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration_check.h"
#include "calibration_nodes.h"
#include "vboard/rig.h"

namespace {

std::string text_of(const nodes_t& nodes, const std::string& tail = "")
{
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    for (const auto& [name, m] : nodes)
        fs << name << m;
    return fs.releaseAndGetString() + tail;
}

// What the check says of the two texts: "" when they are taken, else the file at fault and why.
std::string verdict(const std::string& intrinsics, const std::string& extrinsics)
{
    camera_calib_t cam[2];
    const calibration_fault_t fault = check_calibration(intrinsics, extrinsics, cam);
    return fault.file ? fault.file + std::string(": ") + fault.reason : "";
}

const std::string INTRINSICS = "/media/calib/intrinsics.yml: ";
const std::string EXTRINSICS = "/media/calib/extrinsics.yml: ";

TEST(CalibrationNodeForms, EveryElementOfEachFormIsJudged)
{
    const std::string camera_form = "\" must be a camera matrix [fx 0 cx; 0 fy cy; 0 0 1]";
    const std::string last_row = "\" last row must be 0 0 1";
    const std::string rotation = "\" must be a rotation (orthonormal, determinant +1)";
    const std::string projection =
        "\" must be a rectified projection [f 0 cx tx; 0 f cy ty; 0 0 1 0] with f from 1 to below 2048";
    // All four focal lengths of the rectified projections set to F.
    const auto rectified_focal = [](double f) {
        return [f](rig_calibration_t& c) {
            for (const char* p : {"P1", "P2"})
                c.at(p, 0, 0) = c.at(p, 1, 1) = f;
        };
    };
    const struct {
        const char* name;
        std::function<void(rig_calibration_t&)> change;
        std::string verdict;
    } cases[] = {
        {"the sound calibration", [](rig_calibration_t&) {}, ""},
        // The camera matrix.
        {"M1 (0,1)", [](rig_calibration_t& c) { c.at("M1", 0, 1) = 0.5; },
         INTRINSICS + "\"M1" + camera_form},
        {"M1 (1,0)", [](rig_calibration_t& c) { c.at("M1", 1, 0) = -0.5; },
         INTRINSICS + "\"M1" + camera_form},
        {"M2 (0,1)", [](rig_calibration_t& c) { c.at("M2", 0, 1) = 1e-9; },
         INTRINSICS + "\"M2" + camera_form},
        {"M1 (2,0)", [](rig_calibration_t& c) { c.at("M1", 2, 0) = 0.001; },
         INTRINSICS + "\"M1" + last_row},
        {"M1 (2,1)", [](rig_calibration_t& c) { c.at("M1", 2, 1) = -0.001; },
         INTRINSICS + "\"M1" + last_row},
        {"M2 (2,2)", [](rig_calibration_t& c) { c.at("M2", 2, 2) = 1.5; },
         INTRINSICS + "\"M2" + last_row},
        {"M1 fx tiny", [](rig_calibration_t& c) { c.at("M1", 0, 0) = 0.5; },
         INTRINSICS + "\"M1\" focal length 0.5 is below one pixel"},
        {"M1 fy tiny", [](rig_calibration_t& c) { c.at("M1", 1, 1) = 0.25; },
         INTRINSICS + "\"M1\" focal length 0.25 is below one pixel"},
        {"M2 fx 1e-7", [](rig_calibration_t& c) { c.at("M2", 0, 0) = 1e-7; },
         INTRINSICS + "\"M2\" focal length 1e-07 is below one pixel"},
        {"M2 fy 4.9e-324", [](rig_calibration_t& c) { c.at("M2", 1, 1) = 4.9e-324; },
         INTRINSICS + "\"M2\" focal length 5e-324 is below one pixel"},
        {"M1 fx just below one pixel",
         [](rig_calibration_t& c) { c.at("M1", 0, 0) = std::nextafter(1.0, 0.0); },
         INTRINSICS + "\"M1\" focal length 0.9999999999999999 is below one pixel"},
        // The form takes a focal length of one pixel; the view then takes every column from
        // within a pixel of the principal point, one column of cells in 240 (0.4%).
        {"M1 fx of one pixel", [](rig_calibration_t& c) { c.at("M1", 0, 0) = 1; },
         EXTRINSICS + "the rectified view of the left camera draws on 0.4% of the picture's area "
                      "(at least 6% needed)"},
        // The rectification.
        {"R1 not a rotation", [](rig_calibration_t& c) { c.at("R1", 0, 1) += 0.01; },
         EXTRINSICS + "\"R1" + rotation},
        {"R1 a reflection", [](rig_calibration_t& c) { c.node("R1").row(2) *= -1; },
         EXTRINSICS + "\"R1" + rotation},
        {"R2 a reflection of every axis", [](rig_calibration_t& c) { c.node("R2") *= -1; },
         EXTRINSICS + "\"R2" + rotation},
        {"R2 scaled", [](rig_calibration_t& c) { c.node("R2") *= 1.001; },
         EXTRINSICS + "\"R2" + rotation},
        {"R2 off by 6e-7", [](rig_calibration_t& c) { c.at("R2", 0, 0) += 6e-7; },
         EXTRINSICS + "\"R2" + rotation},
        {"R2 off by 4e-7", [](rig_calibration_t& c) { c.at("R2", 0, 0) += 4e-7; }, ""},
        // The rectified projection.
        {"P1 (0,1)", [](rig_calibration_t& c) { c.at("P1", 0, 1) = 0.5; },
         EXTRINSICS + "\"P1" + projection},
        {"P1 (1,0)", [](rig_calibration_t& c) { c.at("P1", 1, 0) = 0.5; },
         EXTRINSICS + "\"P1" + projection},
        {"P1 (2,0)", [](rig_calibration_t& c) { c.at("P1", 2, 0) = 1e-6; },
         EXTRINSICS + "\"P1" + projection},
        {"P1 (2,1)", [](rig_calibration_t& c) { c.at("P1", 2, 1) = 1e-6; },
         EXTRINSICS + "\"P1" + projection},
        {"P1 (2,2)", [](rig_calibration_t& c) { c.at("P1", 2, 2) = 5; },
         EXTRINSICS + "\"P1" + projection},
        {"P1 (2,3)", [](rig_calibration_t& c) { c.at("P1", 2, 3) = 5; },
         EXTRINSICS + "\"P1" + projection},
        {"P2 (2,3)", [](rig_calibration_t& c) { c.at("P2", 2, 3) = -1; },
         EXTRINSICS + "\"P2" + projection},
        {"P1 fx and fy apart", [](rig_calibration_t& c) { c.at("P1", 1, 1) += 1; },
         EXTRINSICS + "\"P1" + projection},
        {"P2 fx and fy apart", [](rig_calibration_t& c) { c.at("P2", 0, 0) -= 1e-9; },
         EXTRINSICS + "\"P2" + projection},
        {"f below one pixel", rectified_focal(0.9), EXTRINSICS + "\"P1" + projection},
        // The form takes an f of one pixel; the view then spans hundreds of focal lengths either
        // way of the principal point, and only the pixel or two at it look into the picture.
        {"f of one pixel", rectified_focal(1),
         EXTRINSICS + "the rectified view of the left camera takes 0% of its pixels from inside "
                      "the picture (at least 6.5% needed)"},
        // Cameras of one pixel's focal length without distortion or rotation, rectified to the
        // same: the views are the pictures themselves.
        {"every focal length of one pixel",
         [](rig_calibration_t& c) {
             for (const char* m : {"M1", "M2"})
                 c.at(m, 0, 0) = c.at(m, 1, 1) = 1;
             for (const char* d : {"D1", "D2"})
                 c.node(d) = 0.0;
             for (const char* r : {"R1", "R2"})
                 c.node(r) = cv::Mat::eye(3, 3, CV_64F);
             for (const char* p : {"P1", "P2"}) {
                 c.at(p, 0, 0) = c.at(p, 1, 1) = 1;
                 c.at(p, 0, 2) = c.at("M" + std::string(1, p[1]), 0, 2);
                 c.at(p, 1, 2) = c.at("M" + std::string(1, p[1]), 1, 2);
             }
         },
         ""},
        // The cameras' own focal lengths alike, so that the views are not zoomed in.
        {"f just below the tables' end",
         [&rectified_focal](rig_calibration_t& c) {
             rectified_focal(2047.99)(c);
             for (const char* m : {"M1", "M2"})
                 c.at(m, 0, 0) = c.at(m, 1, 1) = 2047.99;
         },
         ""},
        {"f at the tables' end", rectified_focal(2048), EXTRINSICS + "\"P1" + projection},
        {"f of 1e9, whose inverse the tables round away", rectified_focal(1e9),
         EXTRINSICS + "\"P1" + projection},
        {"f zero", rectified_focal(0), EXTRINSICS + "\"P1" + projection},
        {"f negative", rectified_focal(-1400), EXTRINSICS + "\"P1" + projection},
        {"P2's f not P1's",
         [](rig_calibration_t& c) { c.at("P2", 0, 0) = c.at("P2", 1, 1) = 1401; },
         EXTRINSICS + "\"P2\" must have the focal length of \"P1\""},
        // A projection of floats is refused by its header, whatever its values.
        {"P1 of floats", [](rig_calibration_t& c) { c.node("P1").convertTo(c.node("P1"), CV_32F); },
         EXTRINSICS + "\"P1\" must be a 3 x 4 matrix of doubles"},
    };
    for (const auto& k : cases) {
        rig_calibration_t c;
        k.change(c);
        EXPECT_EQ(verdict(text_of(c.intrinsics), text_of(c.extrinsics)), k.verdict) << k.name;
    }
}

// A pair node must be a text to tie the two files; one that is anything else ties nothing.
TEST(CalibrationNodeForms, APairNodeThatIsNotATextTiesNothing)
{
    const rig_calibration_t c;
    const std::string apart =
        EXTRINSICS + "the two calibration files do not belong together";
    const struct {
        const char* intrinsics_pair; // the pair node's line, or "" for none
        const char* extrinsics_pair;
        std::string verdict;
    } cases[] = {
        {"pair: \"5\"\n", "pair: \"5\"\n", ""},
        {"", "", ""},
        {"pair: 5\n", "pair: 5\n", apart},
        {"pair: 5\n", "pair: \"5\"\n", apart},
        {"pair: \"5\"\n", "pair: 5.5\n", apart},
        {"pair: [a]\n", "pair: [a]\n", apart},
        {"pair: {a: b}\n", "", apart},
        {"", "pair: {a: b}\n", apart},
    };
    for (const auto& k : cases)
        EXPECT_EQ(verdict(text_of(c.intrinsics, k.intrinsics_pair),
                          text_of(c.extrinsics, k.extrinsics_pair)),
                  k.verdict)
            << k.intrinsics_pair << " / " << k.extrinsics_pair;
}

} // namespace
