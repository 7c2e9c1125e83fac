// A clean calibration board as a camera would see it, for tests of the board search.
#pragma once
#include <opencv2/core.hpp>

// A 10 x 7-corner board (11 x 8 squares) with squares of `square` pixels, dark on light, from
// (300, 200) of an 8-bit grey picture of `size`.
inline cv::Mat board_picture(int square, cv::Size size = cv::Size(1920, 1080))
{
    cv::Mat p(size, CV_8UC1, cv::Scalar(200));
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 11; ++i)
            if ((i + j) % 2 == 0)
                p(cv::Rect(300 + i * square, 200 + j * square, square, square)).setTo(30);
    return p;
}
