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
#include "resource_shortage.h"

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

// The names of pair `number` in DIR, and both PNGs of the pair written under them, left first;
// false (with the message) at the first that cannot be stored. Both are encoded before either is
// written, so that a pair that cannot have the memory for its encoding leaves the medium as it was.
struct pair_names_t {
    char fname_left[50], fname_right[50];
};

bool write_pair(const char* dir, long number, const grey_split_t& split, pair_names_t& names)
{
    std::snprintf(names.fname_left, sizeof names.fname_left, "%s/left%02ld.png", dir, number);
    std::snprintf(names.fname_right, sizeof names.fname_right, "%s/right%02ld.png", dir, number);
    const char* const name[2] = {names.fname_left, names.fname_right};
    const std::vector<uchar> png[2] = {png_of(split.l_img), png_of(split.r_img)};
    for (int side = 0; side < 2; ++side)
        if (!write_png(name[side], png[side])) {
            report_write_failure(name[side]);
            return false;
        }
    return true;
}

void report_pair_bound()
{
    std::printf("Error: a calibration takes at most %u pairs: this capture stores no more\n",
                MAX_CALIBRATION_PAIRS);
}

// False, with the message, when the count could not be written: the file keeps what it held.
bool write_pair_count(u32 img_cap)
{
    const char* const name = "/media/calib/info.txt";
    if (write_file(name, std::to_string(img_cap) + "\n"))
        return true;
    report_write_failure(name);
    return false;
}

} // namespace

void attempt_capture(UINTPTR* vFrameStoreStartAddr, std::vector<cv::Point2f>& lcorners,
                     std::vector<cv::Point2f>& rcorners, u32& img_cap)
{
    if (img_cap >= MAX_CALIBRATION_PAIRS) {
        ctrl_flags.capture_frame = false;
        report_pair_bound();
        return;
    }
    std::cout << "Capturing stereo pair ... ";
    const grey_split_t split = grey_split(vFrameStoreStartAddr[fb_id.inputFrame]);
    if (!cv::findChessboardCorners(split.l_img, BOARD, lcorners, DETECTION_FLAGS) ||
        !cv::findChessboardCorners(split.r_img, BOARD, rcorners, DETECTION_FLAGS))
        return; // the request stays pending; the next attempt continues this console line
    std::cout << "success " << std::endl;
    // Cleared before writing: a medium that cannot take the pair must not be retried every frame.
    ctrl_flags.capture_frame = false;
    // The count on the medium covers whole pairs of one capture only, whenever the run is cut
    // short: a kill between a pair's two pictures leaves a new left picture beside an earlier
    // capture's right one. So the earlier count goes before this capture replaces anything (a
    // count that cannot be lowered stores nothing), and the count follows each whole pair; when
    // that write fails the count lags behind, covering fewer whole pairs.
    if (img_cap == 0 && !write_pair_count(0))
        return;
    pair_names_t names;
    if (!write_pair("/media/calib", img_cap, split, names))
        return;
    ++img_cap;
    write_pair_count(img_cap);
    unsigned short* shown = store(vFrameStoreStartAddr, fb_id.readingFrame);
    cv::Mat l_img = split.l_img, r_img = split.r_img;
    cv::drawChessboardCorners(r_img, BOARD, rcorners, true);
    imshow_fb(r_img, shown + HALF_PIXELS);
    cv::drawChessboardCorners(l_img, BOARD, lcorners, true);
    imshow_fb(l_img, shown);
    std::printf("Stereo pair %s %s written to /media/calib\r\n", names.fname_left, names.fname_right);
    if (img_cap == MAX_CALIBRATION_PAIRS)
        report_pair_bound();
}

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
        // The previews and a pair's capture follow the rule of every command
        // (resource_shortage.h): a resource that runs short for them ends the capture with its
        // line, the pairs stored so far counted, and the output goes back to passthrough.
        if (!run_unless_short("Error: the capture stopped: ", [&] {
                const bool found = show_previews(vFrameStoreStartAddr);
                if (ctrl_flags.capture_frame && found)
                    attempt_capture(vFrameStoreStartAddr, lcorners, rcorners, img_cap);
            })) {
            ctrl_flags.capture_calibration_images = false;
            ctrl_flags.capture_frame = false;
            ctrl_flags.passthrough_mode = true;
        }
    } while (ctrl_flags.capture_calibration_images && !ctrl_flags.exit_cond);
    write_pair_count(img_cap);
    return img_cap;
}

void capture_snapshot(vdma_t&, UINTPTR* vFrameStoreStartAddr, int& img_snap)
{
    const grey_split_t split = grey_split(vFrameStoreStartAddr[fb_id.inputFrame]);
    pair_names_t names;
    if (!write_pair("/media/snapshot", img_snap, split, names))
        return;
    ++img_snap;
    unsigned short* shown = store(vFrameStoreStartAddr, fb_id.readingFrame);
    cv::Mat l_img = split.l_img, r_img = split.r_img;
    imshow_fb(r_img, shown + HALF_PIXELS);
    imshow_fb(l_img, shown);
    std::printf("Snapshots %s %s written to /media/snapshot\r\n", names.fname_left,
                names.fname_right);
}
