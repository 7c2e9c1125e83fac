// The board search of the calibration, as the library's detector on the picture and on a copy
// enlarged twice, for boards whose squares are too small at scale 1.
#include "board_search.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int DETECTION_FLAGS = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;
constexpr int MAX_SCALE = 2;

} // namespace

bool find_board(const cv::Mat& grey, cv::Size boardSize, std::vector<cv::Point2f>& corners)
{
    for (int scale = 1; scale <= MAX_SCALE; ++scale) {
        cv::Mat timg = grey;
        if (scale > 1)
            cv::resize(grey, timg, cv::Size(), scale, scale, cv::INTER_LINEAR);
        if (cv::findChessboardCorners(timg, boardSize, corners, DETECTION_FLAGS)) {
            if (scale > 1) {
                cv::Mat cornersMat(corners);
                cornersMat.convertTo(cornersMat, -1, 1.0 / scale);
            }
            return true;
        }
    }
    return false;
}
