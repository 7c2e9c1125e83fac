// The nodes of a calibration's two files as tests make and edit them, each found by its name.
#pragma once
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "vboard/rig.h"

typedef std::vector<std::pair<std::string, cv::Mat>> nodes_t;

// The node NAME among the nodes of the two files; throws when neither holds it.
inline cv::Mat& node_named(nodes_t& intrinsics, nodes_t& extrinsics, const std::string& name)
{
    for (nodes_t* file : {&intrinsics, &extrinsics})
        for (auto& [n, m] : *file)
            if (n == name)
                return m;
    throw std::invalid_argument(name);
}

// The rig's true calibration, as the two files' nodes: the sound calibration a case edits.
struct rig_calibration_t {
    nodes_t intrinsics, extrinsics;

    rig_calibration_t()
    {
        const vb_rig_truth& t = vb_rig();
        intrinsics = {{"M1", t.M1.clone()}, {"D1", t.D1.clone()}, {"M2", t.M2.clone()},
                      {"D2", t.D2.clone()}};
        extrinsics = {{"R1", t.R1.clone()}, {"R2", t.R2.clone()}, {"P1", t.P1.clone()},
                      {"P2", t.P2.clone()}};
    }
    cv::Mat& node(const std::string& name) { return node_named(intrinsics, extrinsics, name); }
    double& at(const std::string& name, int row, int col)
    {
        return node(name).at<double>(row, col);
    }
};
