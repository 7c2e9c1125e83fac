// The texts of the two calibration files of one stereo calibration, tied by their pair text.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// A file's matrix nodes, by name, in the order they are written.
typedef std::vector<std::pair<const char*, const cv::Mat*>> node_list;

struct file_texts_t {
    std::string intrinsics, extrinsics;
};

// The texts of both calibration files, tied by a pair text derived from their content alone, so
// that one calibration always gives the same files and two calibrations differ in it.
file_texts_t pair_of(const node_list& intrinsic_nodes, const node_list& extrinsic_nodes);
