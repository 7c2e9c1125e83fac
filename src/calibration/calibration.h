// Stereo vision: frame-store views and grey display, calibration capture and snapshots, stereo
// calibration, software disparity.
#pragma once
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "plat/types.h"
#include "vdma.h"

constexpr int NUMROWS = 1080;
constexpr int NUMCOLS = 3840;
// The most pairs a calibration run takes (the pair count it reads is 0 to this); a capture run
// that has stored this many stores no more. The library's stereo calibration costs about the
// cube of its views for each of its up to 100 iterations, however the pictures came about, so
// the count bounds the time of "1": measured on 8 cores, 70 pairs take about 5 s of search and
// at most 39 s of calibration, and the process stays near 320 MB; 80 pairs took over 60 s.
constexpr u32 MAX_CALIBRATION_PAIRS = 70;

// The grey split of one frame store: inY holds the luma of the whole side-by-side picture;
// l_img and r_img are views of its two halves (valid only while inY lives).
struct grey_split_t {
    cv::Mat inY;
    cv::Mat l_img;
    cv::Mat r_img;
};
grey_split_t grey_split(UINTPTR frame_store);

void imshow_fb(cv::Mat& imgY, unsigned short* hdmi_out);
void print_opencv_version();

// Calibration capture: runs its own frame loop until capture is switched off (or the system
// exits), then writes the number of pairs stored to the pair count file and returns it.
u32 capture_calibration_images(vdma_t& vdma, UINTPTR* vFrameStoreStartAddr);
// One live preview of the capture: both views of the newest input picture at a quarter of their
// size, the board drawn where found, at the top left of each half of the shown store. True when
// the board was found in both.
bool show_previews(UINTPTR* vFrameStoreStartAddr);
// A requested pair, once both previews found the board: with the board found at full size in
// both views, pair number img_cap is stored, counted and shown. The pair count file never covers
// anything but whole pairs of one capture: before the first pair of a run (img_cap 0) it is set
// to 0, and nothing is stored when that fails; after each whole pair it is moved up to img_cap.
// The pair that brings the count to MAX_CALIBRATION_PAIRS is followed by a line saying that no
// more are stored; a later request is answered with that line and dropped.
void attempt_capture(UINTPTR* vFrameStoreStartAddr, std::vector<cv::Point2f>& lcorners,
                     std::vector<cv::Point2f>& rcorners, u32& img_cap);
void capture_snapshot(vdma_t& vdma, UINTPTR* vFrameStoreStartAddr, int& captured_snapshots);
void StereoCalib(unsigned short* hdmi_out, const std::vector<std::string>& imagelist,
                 cv::Size boardSize, float squareSize, bool displayCorners, bool useCalibrated,
                 bool showRectified);
void stereoBM(UINTPTR* vFrameStoreStartAddr, cv::Mat& M1, cv::Mat& D1, cv::Mat& M2, cv::Mat& D2,
              cv::Mat& R1, cv::Mat& R2, cv::Mat& sP1, cv::Mat& sP2, cv::Mat (*rmap)[2]);
