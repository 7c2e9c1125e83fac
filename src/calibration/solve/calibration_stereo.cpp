// Stereo calibration from the stored chessboard pairs: corner detection, calibration of both
// cameras and their pose, the two calibration files, and a rectified replay on the output.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "board_search.h"
#include "board_search_process.h"
#include "board_searches_at_once.h"
#include "calibration.h"
#include "calibration_check.h"
#include "calibration_load.h"
#include "calibration_texts.h"
#include "media_files.h"
#include "ordered_jobs.h"
#include "input_files/picture_file.h"
#include "plat/media.h"
#include "plat/ptime.h"
#include "resource_shortage.h"

namespace {

constexpr int CALIBRATION_FLAGS = cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO |
                                  cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3 |
                                  cv::CALIB_SAME_FOCAL_LENGTH | cv::CALIB_FIX_K4 |
                                  cv::CALIB_FIX_K5 | cv::CALIB_RATIONAL_MODEL;
constexpr int GUIDE_LINE_STEP = 48;
constexpr int HALF_PIXELS = NUMCOLS / 2;
// Pictures searched ahead of the one the detection waits for in list order, each held until its
// turn: a few times the cores, so that a slow picture holds the others up little, and a bound on
// memory whatever the count of pairs (a camera view is 2 MB).
constexpr size_t PICTURES_AHEAD = 32;

typedef std::vector<cv::Point2f> corner_list;

// The camera view at `name` as 8-bit grey, read the one way in (picture_file.h): a picture is
// taken only at the camera view's size, the size the maps and tables are made for. A picture
// that cannot be read for want of memory or descriptors is no fault of its own: that stops the
// calibration (resource_shortage.h).
picture_read_t read_grey(const std::string& name)
{
    picture_read_t read =
        read_picture_file(media_path(name), {HALF_PIXELS, NUMROWS}, cv::IMREAD_GRAYSCALE);
    if (read.refusal == picture_refusal::no_memory)
        throw resource_shortage_t(MEMORY);
    if (read.refusal == picture_refusal::no_descriptor)
        throw resource_shortage_t(FILE_DESCRIPTORS);
    return read;
}

std::string skip_line(const std::string& name, const std::string& why)
{
    return "The image " + name + " " + why + ". Skipping the pair\n";
}

// Why a picture refused by the reader skips its pair, as the line that says so; empty for a
// missing picture, which is skipped without a word.
std::string refusal_line(const std::string& name, picture_refusal refusal)
{
    switch (refusal) {
    case picture_refusal::none:
    case picture_refusal::missing:
    case picture_refusal::no_descriptor: // shortages never get here: read_grey throws them
    case picture_refusal::no_memory:
        return "";
    case picture_refusal::other_size:
        return skip_line(name, "has the size different from the first image size");
    case picture_refusal::not_regular:
        return skip_line(name, "is not a regular file");
    case picture_refusal::too_large:
        return skip_line(name, "is larger than " +
                                   std::to_string(picture_file_max_bytes(HALF_PIXELS, NUMROWS)) +
                                   " bytes");
    case picture_refusal::unreadable:
        return skip_line(name, "cannot be read");
    }
    return "";
}

// Why a search that gave no answer skips its pair; empty when it answered.
std::string search_line(const std::string& name, board_search_outcome outcome)
{
    switch (outcome) {
    case board_search_outcome::out_of_time:
        return skip_line(name, "has no board found within " +
                                   std::to_string(BOARD_SEARCH_CPU_SECONDS) +
                                   " seconds of search");
    case board_search_outcome::no_answer:
        return skip_line(name, "could not be searched for the board");
    default:
        return "";
    }
}

// Shows as much of `picture` as fits from `at` on: at most the output's rows and `max_cols`.
void show_fitting(const cv::Mat& picture, unsigned short* at, int max_cols)
{
    cv::Mat part = picture(cv::Rect(0, 0, std::min(picture.cols, max_cols),
                                    std::min(picture.rows, NUMROWS)));
    imshow_fb(part, at);
}

struct detection_t {
    cv::Size imageSize{HALF_PIXELS, NUMROWS};
    std::vector<corner_list> imagePoints[2];
    std::vector<std::string> goodImageList;
};

// One picture as read, searched and refined, ready to be told and shown in its turn.
struct picture_search_t {
    picture_refusal refusal = picture_refusal::none;
    board_search_outcome outcome = board_search_outcome::no_answer;
    corner_list corners;  // refined, when `refined`
    bool refined = false; // the board was found and its corners refined
    cv::Mat marked;       // for display: the picture with the search's corners drawn (empty
                          // when the library failed to draw them)
};

// Reads, searches and refines the picture `name`; the plain picture is dropped once refined, as
// only the corners and, for display, the marked picture are needed.
picture_search_t search_picture(const std::string& name, cv::Size boardSize, bool displayCorners)
{
    picture_search_t p;
    picture_read_t read = read_grey(name);
    p.refusal = read.refusal;
    if (p.refusal != picture_refusal::none)
        return p;
    const board_search_result search = search_board_apart(read.picture, boardSize);
    p.outcome = search.outcome;
    const bool found = p.outcome == board_search_outcome::found;
    if (!found && p.outcome != board_search_outcome::not_found)
        return p;
    if (found) {
        p.corners = search.corners;
        try {
            cv::cornerSubPix(read.picture, p.corners, cv::Size(11, 11), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                              30, 0.01));
            p.refined = true;
        } catch (const cv::Exception& e) {
            throw_if_out_of_memory(e);
        }
    }
    if (displayCorners) {
        try {
            // After the refinement, which must see the plain picture.
            cv::drawChessboardCorners(read.picture, boardSize, search.corners, found);
            p.marked = read.picture;
        } catch (const cv::Exception& e) {
            throw_if_out_of_memory(e);
        }
    }
    return p;
}

// Tells and shows one searched picture `name` in its turn, at `at`; true when its corners count,
// moved to `corners`. A picture refused, not answered for, without a board, or on which the
// library failed loses its pair.
bool take_picture(const std::string& name, picture_search_t& p, bool displayCorners,
                  unsigned short* at, corner_list& corners)
{
    if (p.refusal != picture_refusal::none) {
        std::cout << refusal_line(name, p.refusal);
        return false;
    }
    if (p.outcome == board_search_outcome::library_failed)
        return false;
    const std::string unanswered = search_line(name, p.outcome);
    if (!unanswered.empty()) {
        std::cout << unanswered;
        return false;
    }
    if (displayCorners) {
        std::cout << name << std::endl;
        if (p.marked.empty())
            return false;
        try {
            show_fitting(p.marked, at, HALF_PIXELS);
        } catch (const cv::Exception& e) {
            throw_if_out_of_memory(e);
            return false;
        }
    } else {
        std::cout << ".";
    }
    if (!p.refined)
        return false;
    corners = std::move(p.corners);
    return true;
}

// Corner detection on every pair; pairs with a picture refused (picture_file.h), no board in one
// view or a library failure on one picture are left out, each picture's pair on its own. The
// pictures are read and searched at once on every core the process may run on, one search
// program a core (board_searches_at_once); what they found is then told, shown and kept in list
// order, as if one after the other: a pair stops at its first lost picture. A right picture is
// searched only once its left one has the board, as it is never told otherwise and a picture
// without a board costs the most.
detection_t detect(unsigned short* hdmi_out, const std::vector<std::string>& imagelist,
                   cv::Size boardSize, bool displayCorners)
{
    detection_t d;
    corner_list pair[2];
    bool pair_lost = false;
    run_in_order<picture_search_t>(
        imagelist.size(), board_searches_at_once(), PICTURES_AHEAD,
        [&](size_t n) { return search_picture(imagelist[n], boardSize, displayCorners); },
        [&](size_t n, picture_search_t& p) {
            const size_t k = n % 2;
            if (k == 0)
                pair_lost = false;
            else if (pair_lost)
                return;
            pair_lost = !take_picture(imagelist[n], p, displayCorners, hdmi_out + k * HALF_PIXELS,
                                      pair[k]);
            if (k == 1 && !pair_lost) {
                for (int side = 0; side < 2; ++side) {
                    d.imagePoints[side].push_back(std::move(pair[side]));
                    d.goodImageList.push_back(imagelist[n - 1 + side]);
                }
            }
        },
        {[](size_t n) { return n % 2 == 1; },
         [](const picture_search_t& left) { return left.refined; }});
    return d;
}

struct stereo_result_t {
    cv::Mat cameraMatrix[2], distCoeffs[2];
    cv::Mat R, T, E, F;
    cv::Mat R1, R2, P1, P2, Q;
    cv::Rect validRoi[2];
};

// Mean distance of the undistorted corners from the epipolar lines of their partners; leaves the
// corner lists undistorted (in pixels), as the uncalibrated rectification needs them.
double epipolar_error(std::vector<corner_list> (&imagePoints)[2], const stereo_result_t& s)
{
    double err = 0;
    int npoints = 0;
    std::vector<cv::Vec3f> lines[2];
    for (size_t i = 0; i < imagePoints[0].size(); ++i) {
        const int npt = static_cast<int>(imagePoints[0][i].size());
        cv::Mat imgpt[2];
        for (int k = 0; k < 2; ++k) {
            imgpt[k] = cv::Mat(imagePoints[k][i]);
            cv::undistortPoints(imgpt[k], imgpt[k], s.cameraMatrix[k], s.distCoeffs[k], cv::Mat(),
                                s.cameraMatrix[k]);
            cv::computeCorrespondEpilines(imgpt[k], k + 1, s.F, lines[k]);
        }
        for (int p = 0; p < npt; ++p) {
            const cv::Point2f& l = imagePoints[0][i][p];
            const cv::Point2f& r = imagePoints[1][i][p];
            const float errij = std::fabs(l.x * lines[1][p][0] + l.y * lines[1][p][1] + lines[1][p][2]) +
                                std::fabs(r.x * lines[0][p][0] + r.y * lines[0][p][1] + lines[0][p][2]);
            err += errij;
        }
        npoints += npt;
    }
    return err / npoints;
}

const char* const EARLIER_KEPT = "The earlier calibration files are kept\n";

// Stores both calibration files, or neither when one cannot be written, and says which pair is
// in force. A replacement an earlier run left cut short between its renames is finished first, as
// a load finishes it: its new extrinsics, under the temporary name this one writes to, are the
// only copy of the pair in force; when it cannot be finished nothing is replaced. A failure
// before the renames keeps the earlier pair whole; one between them leaves the new extrinsics
// beside their temporary name, where a load finishes the replacement.
void store_files(const std::string& intrinsics, const std::string& extrinsics)
{
    if (!finish_pending_replacement()) {
        std::cout << "Error: can not finish the earlier replacement from " << EXTRINSICS_FILE
                  << TEMPORARY_SUFFIX << "\n"
                  << EARLIER_KEPT;
        return;
    }
    const replacement_t done =
        replace_files({{INTRINSICS_FILE, intrinsics}, {EXTRINSICS_FILE, extrinsics}});
    if (!done.written[0])
        std::cout << "Error: can not save the intrinsic parameters\n";
    if (!done.written[1])
        std::cout << "Error: can not save the extrinsic parameters\n";
    if (done.written[0] && done.written[1])
        return;
    if (done.renamed == 0)
        std::cout << EARLIER_KEPT;
    else
        std::cout << "The new intrinsic parameters are stored: \"r\" finishes the replacement from "
                  << EXTRINSICS_FILE << TEMPORARY_SUFFIX << "\n";
}

// Rectifying rotations from the fundamental matrix alone (the rectified projections stay those
// of the calibrated rectification).
void uncalibrated_rotations(const std::vector<corner_list> (&imagePoints)[2], cv::Size imageSize,
                            stereo_result_t& s)
{
    std::vector<cv::Point2f> allimgpt[2];
    for (int k = 0; k < 2; ++k)
        for (const corner_list& corners : imagePoints[k])
            allimgpt[k].insert(allimgpt[k].end(), corners.begin(), corners.end());
    s.F = cv::findFundamentalMat(cv::Mat(allimgpt[0]), cv::Mat(allimgpt[1]), cv::FM_8POINT, 0, 0);
    cv::Mat H1, H2;
    cv::stereoRectifyUncalibrated(cv::Mat(allimgpt[0]), cv::Mat(allimgpt[1]), s.F, imageSize, H1,
                                  H2, 3);
    s.R1 = s.cameraMatrix[0].inv(cv::DECOMP_LU) * H1 * s.cameraMatrix[0];
    s.R2 = s.cameraMatrix[1].inv(cv::DECOMP_LU) * H2 * s.cameraMatrix[1];
}

// Replays every accepted pair raw, then rectified, then both rectified views side by side with
// their valid regions and horizontal guide lines, one second a pair.
void show_rectified(unsigned short* hdmi_out, const detection_t& d, const stereo_result_t& s,
                    bool useCalibrated)
{
    const bool isVerticalStereo =
        std::fabs(s.P2.at<double>(1, 3)) > std::fabs(s.P2.at<double>(0, 3));
    cv::Mat rmap[2][2];
    for (int k = 0; k < 2; ++k) {
        const cv::Mat& P = k == 0 ? s.P1 : s.P2;
        cv::initUndistortRectifyMap(s.cameraMatrix[k], s.distCoeffs[k].colRange(0, 5),
                                    k == 0 ? s.R1 : s.R2, P(cv::Rect(0, 0, 3, 3)), d.imageSize,
                                    CV_16SC2, rmap[k][0], rmap[k][1]);
    }
    const int w = d.imageSize.width, h = d.imageSize.height;
    cv::Mat canvas = isVerticalStereo ? cv::Mat(h * 2, w, CV_8UC1) : cv::Mat(h, w * 2, CV_8UC1);
    for (size_t i = 0; i < d.goodImageList.size() / 2; ++i) {
        for (int k = 0; k < 2; ++k) {
            const cv::Mat img = read_grey(d.goodImageList[i * 2 + k]).picture;
            if (img.empty())
                continue; // gone or replaced since the detection
            unsigned short* at = hdmi_out + k * HALF_PIXELS;
            show_fitting(img, at, HALF_PIXELS);
            cv::Mat rimg;
            cv::remap(img, rimg, rmap[k][0], rmap[k][1], cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar());
            show_fitting(rimg, at, HALF_PIXELS);
            cv::Mat canvasPart = isVerticalStereo ? canvas.rowRange(h * k, h * (k + 1))
                                                  : canvas.colRange(w * k, w * (k + 1));
            cv::resize(rimg, canvasPart, canvasPart.size(), 0, 0, cv::INTER_AREA);
            if (useCalibrated)
                cv::rectangle(canvasPart, s.validRoi[k], cv::Scalar(255), 3, 8);
        }
        if (!isVerticalStereo)
            for (int y = 0; y < canvas.rows; y += GUIDE_LINE_STEP)
                cv::line(canvas, cv::Point(0, y), cv::Point(canvas.cols, y), cv::Scalar(255), 1, 8);
        else
            for (int x = 0; x < canvas.cols; x += GUIDE_LINE_STEP)
                cv::line(canvas, cv::Point(x, 0), cv::Point(x, canvas.rows), cv::Scalar(255), 1, 8);
        if (!isVerticalStereo) {
            show_fitting(canvas, hdmi_out, NUMCOLS);
        } else {
            // Two views stacked are twice the output's height: shown at half size on the left.
            cv::Mat half;
            cv::resize(canvas, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
            show_fitting(half, hdmi_out, HALF_PIXELS);
        }
        plat_sleep(1);
    }
}

void calibrate(unsigned short* hdmi_out, const std::vector<std::string>& imagelist,
               cv::Size boardSize, float squareSize, bool displayCorners, bool useCalibrated,
               bool showRectified)
{
    detection_t d = detect(hdmi_out, imagelist, boardSize, displayCorners);
    const size_t nimages = d.goodImageList.size() / 2;
    std::cout << nimages << " pairs have been successfully detected.\n";
    if (nimages < 2) {
        std::cout << "Error: too little pairs to run the calibration\n";
        return;
    }
    std::vector<std::vector<cv::Point3f>> objectPoints(nimages);
    for (std::vector<cv::Point3f>& points : objectPoints)
        for (int y = 0; y < boardSize.height; ++y)
            for (int x = 0; x < boardSize.width; ++x)
                points.emplace_back(x * squareSize, y * squareSize, 0.0f);

    std::cout << "Running stereo calibration ...\n";
    stereo_result_t s;
    for (int k = 0; k < 2; ++k)
        s.cameraMatrix[k] = cv::initCameraMatrix2D(objectPoints, d.imagePoints[k], d.imageSize, 0);
    const double rms = cv::stereoCalibrate(
        objectPoints, d.imagePoints[0], d.imagePoints[1], s.cameraMatrix[0], s.distCoeffs[0],
        s.cameraMatrix[1], s.distCoeffs[1], d.imageSize, s.R, s.T, s.E, s.F, CALIBRATION_FLAGS,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-5));
    std::cout << "done with RMS error=" << rms << std::endl;
    std::cout << "average epipolar err = " << epipolar_error(d.imagePoints, s) << std::endl;
    std::cout << "cameraMA_l = " << std::endl << s.cameraMatrix[0] << std::endl;

    // Rectified and checked before anything is stored, so that a failure leaves the old files
    // as they were: what is stored passes the very checks of a load, on the very texts.
    cv::stereoRectify(s.cameraMatrix[0], s.distCoeffs[0], s.cameraMatrix[1], s.distCoeffs[1],
                      d.imageSize, s.R, s.T, s.R1, s.R2, s.P1, s.P2, s.Q, 0, -1, d.imageSize,
                      &s.validRoi[0], &s.validRoi[1]);
    const file_texts_t texts =
        pair_of({{"M1", &s.cameraMatrix[0]}, {"D1", &s.distCoeffs[0]}, {"M2", &s.cameraMatrix[1]},
                 {"D2", &s.distCoeffs[1]}},
                {{"R", &s.R}, {"T", &s.T}, {"R1", &s.R1}, {"R2", &s.R2}, {"P1", &s.P1},
                 {"P2", &s.P2}, {"Q", &s.Q}});
    camera_calib_t as_loaded[2];
    const calibration_fault_t fault =
        check_calibration(texts.intrinsics, texts.extrinsics, as_loaded);
    if (fault.file) {
        std::cout << "Error: stereo calibration failed: " << fault.reason << std::endl;
        return;
    }
    store_files(texts.intrinsics, texts.extrinsics);
    if (!showRectified)
        return;
    if (!useCalibrated)
        uncalibrated_rotations(d.imagePoints, d.imageSize, s);
    // The new files are stored by now: a shortage stops only the replay.
    run_unless_short("Error: the rectified replay stopped: ",
                     [&] { show_rectified(hdmi_out, d, s, useCalibrated); });
}

} // namespace

void StereoCalib(unsigned short* hdmi_out, const std::vector<std::string>& imagelist,
                 cv::Size boardSize, float squareSize, bool displayCorners, bool useCalibrated,
                 bool showRectified)
{
    if (imagelist.size() % 2 != 0) {
        std::cout << "Error: the image list contains odd (non-even) number of elements\n";
        return;
    }
    try {
        run_unless_short("Error: stereo calibration stopped: ", [&] {
            calibrate(hdmi_out, imagelist, boardSize, squareSize, displayCorners, useCalibrated,
                      showRectified);
        });
    } catch (const cv::Exception& e) {
        std::string message = e.what();
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        std::cout << "Error: stereo calibration failed: " << message << std::endl;
    }
}
