// The nodes of a calibration's two files as tests make and edit them, each found by its name.
#pragma once
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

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
