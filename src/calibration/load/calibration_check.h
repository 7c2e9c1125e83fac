// The checks a stereo calibration passes before the system uses it or stores it: the load reads
// the two calibration files through them, and the stereo calibration runs the texts it is about
// to store through them, so that a calibration that is stored is one that a load takes.
#pragma once
#include <string>

#include <opencv2/core.hpp>

#include "calibration_parse_wire.h" // CALIBRATION_FILE_MAX_BYTES
#include "hls/ap_fixed.h"

extern const char* const INTRINSICS_FILE; // "/media/calib/intrinsics.yml"
extern const char* const EXTRINSICS_FILE; // "/media/calib/extrinsics.yml"


constexpr int CAMERA_WORDS = 9;     // a 3 x 3 matrix, row-major
constexpr int DISTORTION_WORDS = 5; // k1, k2, p1, p2, k3

typedef ap_fixed<32, 12> calib_word_t;

// One camera's calibration as it is read and derived: the nodes, the rectified camera matrix
// and its inverse rotation, the fixed-point table words, and the rectification maps.
struct camera_calib_t {
    cv::Mat M, D, R, P, sP, iR;
    cv::Mat map[2];
    calib_word_t camera[CAMERA_WORDS];
    calib_word_t ir[CAMERA_WORDS];
    calib_word_t dist[DISTORTION_WORDS];
};

// The node that ties the two files of one stereo calibration together: both files of a pair hold
// the same text in it, so that an intrinsics file beside the extrinsics of another calibration (a
// replacement cut short between its renames) is recognised. Files without it on either side (written
// by hand or by an earlier version) are taken as a pair; one that is there but not a text ties
// nothing. A reader by node name passes over it.
extern const char* const PAIR_NODE;

// Why a calibration is refused: the file at fault (one of the two above) and the reason.
struct calibration_fault_t {
    const char* file = nullptr; // nullptr: nothing is wrong
    std::string reason;
};

// Reads the calibration that the texts of the two files hold into CAM (0 left, 1 right) and
// derives everything a load puts in force: the camera matrices and first five distortion
// coefficients quantised as the tables hold them, the tables' words, the maps. Each text is
// parsed in a program of its own (calibration_parse.h): the spare one when it is kept, and then
// the next spare is started once the rest is done. Memory that runs short throws
// (resource_shortage.h): it says nothing of the files; so does a parse program that cannot be
// started at all (bounded_program.h).
calibration_fault_t check_calibration(const std::string& intrinsics,
                                      const std::string& extrinsics, camera_calib_t cam[2]);
