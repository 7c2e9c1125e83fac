// Calibration capture and snapshots: live chessboard previews of both camera halves, and numbered
// PNG pairs of the plain grey views on the medium.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration.h"
#include "ctrl_thread.h"
#include "fb_ctrl.h"
#include "media_files.h"

namespace {

const cv::Size BOARD(10, 7);
constexpr int DETECTION_FLAGS = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;
constexpr double PREVIEW_SCALE = 0.25;
constexpr int HALF_PIXELS = NUMCOLS / 2; // pixel words from a line's start to the right view

unsigned short* store(const UINTPTR* vFrameStoreStartAddr, u32 index)
{
    return reinterpret_cast<unsigned short*>(vFrameStoreStartAddr[index]);
}

// One view at quarter size with the board drawn where it was found; true when found.
bool preview(const cv::Mat& view, unsigned short* at)
{
    cv::Mat small;
    cv::resize(view, small, cv::Size(), PREVIEW_SCALE, PREVIEW_SCALE, cv::INTER_LINEAR);
    std::vector<cv::Point2f> corners;
    const bool found = cv::findChessboardCorners(small, BOARD, corners, DETECTION_FLAGS);
    if (found)
        cv::drawChessboardCorners(small, BOARD, corners, true);
    imshow_fb(small, at);
    return found;
}

// Both PNGs of a pair, left first; false (with the message) at the first that cannot be stored.
bool write_pair(const char* left_name, const cv::Mat& left, const char* right_name,
                const cv::Mat& right)
{
    for (const auto& [name, picture] : {std::pair<const char*, const cv::Mat&>{left_name, left},
                                        std::pair<const char*, const cv::Mat&>{right_name, right}})
        if (!write_png(name, picture)) {
            report_write_failure(name);
            return false;
        }
    return true;
}

// A requested pair, once both previews found the board: full-size detection, files, display.
void attempt_capture(UINTPTR* vFrameStoreStartAddr, std::vector<cv::Point2f>& lcorners,
                     std::vector<cv::Point2f>& rcorners, u32& img_cap)
{
    std::cout << "Capturing stereo pair ... ";
    const grey_split_t split = grey_split(vFrameStoreStartAddr[fb_id.inputFrame]);
    if (!cv::findChessboardCorners(split.l_img, BOARD, lcorners, DETECTION_FLAGS) ||
        !cv::findChessboardCorners(split.r_img, BOARD, rcorners, DETECTION_FLAGS))
        return; // the request stays pending; the next attempt continues this console line
    std::cout << "success " << std::endl;
    // Cleared before writing: a medium that cannot take the pair must not be retried every frame.
    ctrl_flags.capture_frame = false;
    char fname_left[50], fname_right[50];
    std::snprintf(fname_left, sizeof fname_left, "/media/calib/left%02u.png", img_cap);
    std::snprintf(fname_right, sizeof fname_right, "/media/calib/right%02u.png", img_cap);
    if (!write_pair(fname_left, split.l_img, fname_right, split.r_img))
        return;
    ++img_cap;
    unsigned short* shown = store(vFrameStoreStartAddr, fb_id.readingFrame);
    cv::Mat l_img = split.l_img, r_img = split.r_img;
    cv::drawChessboardCorners(r_img, BOARD, rcorners, true);
    imshow_fb(r_img, shown + HALF_PIXELS);
    cv::drawChessboardCorners(l_img, BOARD, lcorners, true);
    imshow_fb(l_img, shown);
    std::printf("Stereo pair %s %s written to /media/calib\r\n", fname_left, fname_right);
}

void write_pair_count(u32 img_cap)
{
    const char* const name = "/media/calib/info.txt";
    if (!replace_file(name, std::to_string(img_cap) + "\n"))
        report_write_failure(name);
}

} // namespace

bool show_previews(UINTPTR* vFrameStoreStartAddr)
{
    const grey_split_t split = grey_split(vFrameStoreStartAddr[fb_id.inputFrame]);
    unsigned short* shown = store(vFrameStoreStartAddr, fb_id.readingFrame);
    const bool foundl = preview(split.l_img, shown);
    const bool foundr = preview(split.r_img, shown + HALF_PIXELS);
    return foundl && foundr;
}

u32 capture_calibration_images(vdma_t& vdma, UINTPTR* vFrameStoreStartAddr)
{
    u32 img_cap = 0;
    std::vector<cv::Point2f> lcorners, rcorners;
    do {
        // Without video there is no new picture; the flags are still tested, so "c" and "x" work.
        if (!SyncFB(vdma))
            continue;
        AdvanceFBVideoMode(vdma);
        const bool found = show_previews(vFrameStoreStartAddr);
        if (ctrl_flags.capture_frame && found)
            attempt_capture(vFrameStoreStartAddr, lcorners, rcorners, img_cap);
    } while (ctrl_flags.capture_calibration_images && !ctrl_flags.exit_cond);
    write_pair_count(img_cap);
    return img_cap;
}

void capture_snapshot(vdma_t&, UINTPTR* vFrameStoreStartAddr, int& img_snap)
{
    const grey_split_t split = grey_split(vFrameStoreStartAddr[fb_id.inputFrame]);
    char fname_left[50], fname_right[50];
    std::snprintf(fname_left, sizeof fname_left, "/media/snapshot/left%02d.png", img_snap);
    std::snprintf(fname_right, sizeof fname_right, "/media/snapshot/right%02d.png", img_snap);
    if (!write_pair(fname_left, split.l_img, fname_right, split.r_img))
        return;
    ++img_snap;
    unsigned short* shown = store(vFrameStoreStartAddr, fb_id.readingFrame);
    cv::Mat l_img = split.l_img, r_img = split.r_img;
    imshow_fb(r_img, shown + HALF_PIXELS);
    imshow_fb(l_img, shown);
    std::printf("Snapshots %s %s written to /media/snapshot\r\n", fname_left, fname_right);
}
