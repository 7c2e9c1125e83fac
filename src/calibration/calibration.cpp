// Frame-store views and grey display: how the stereo-vision operations take the two camera
// pictures from a frame store and show grey pictures on the output.
#include "calibration.h"

#include <iostream>
#include <opencv2/core/version.hpp>


namespace {

constexpr int STORE_STEP = 8192; // bytes per frame-store line
constexpr int HALF_COLS = NUMCOLS / 2;

} // namespace

grey_split_t grey_split(UINTPTR frame_store)
{
    cv::Mat inMat(NUMROWS, NUMCOLS, CV_8UC2, reinterpret_cast<void*>(frame_store), STORE_STEP);
    grey_split_t split;
    split.inY.create(NUMROWS, NUMCOLS, CV_8UC1);
    cv::extractChannel(inMat, split.inY, 0);
    // Bare headers over inY's buffer: they hold no reference on it, so they live only as long as
    // inY does.
    split.l_img = cv::Mat(NUMROWS, HALF_COLS, CV_8UC1, split.inY.data, split.inY.step);
    split.r_img = cv::Mat(NUMROWS, HALF_COLS, CV_8UC1, split.inY.data + HALF_COLS, split.inY.step);
    return split;
}

void imshow_fb(cv::Mat& imgY, unsigned short* hdmi_out)
{
    CV_Assert(imgY.type() == CV_8UC1);
    CV_Assert(imgY.rows <= NUMROWS);
    CV_Assert(imgY.cols <= NUMCOLS);
    cv::Mat outMat(imgY.rows, imgY.cols, CV_8UC2, hdmi_out, STORE_STEP);
    const cv::Mat chroma(imgY.rows, imgY.cols, CV_8UC1, cv::Scalar(128));
    const cv::Mat planes[] = {imgY, chroma};
    // outMat already has the merged size and type, so merge writes through it into the store.
    cv::merge(planes, 2, outMat);
}

void print_opencv_version()
{
    std::cout << "OpenCV version (version - major.minor.subminor) : " << CV_VERSION << " = "
              << CV_MAJOR_VERSION << "." << CV_MINOR_VERSION << "." << CV_SUBMINOR_VERSION
              << std::endl;
}
