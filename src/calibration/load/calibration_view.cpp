#include "calibration_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The side of the square cells, in pixels, in which the area a view draws on is counted: a view
// that shows the picture up to this many times smaller still takes a pixel from every cell.
constexpr unsigned VIEW_CELL = 8;
// A view shows most of its camera's picture when at least this share of its pixels come from
// inside the picture and they come from at least this share of the picture's area.
constexpr double MIN_VIEW_SHARE = 0.5;

// SHARE as a percentage, cut down to a tenth so that a share below a bound never shows as the
// bound: "3", "0.1", "49.9".
std::string percent(double share)
{
    char text[16];
    std::snprintf(text, sizeof text, "%g", std::floor(share * 1000) / 10);
    return text;
}

} // namespace

view_shares_t view_shares(const cv::Mat& map, cv::Size picture)
{
    CV_Assert(map.type() == CV_16SC2);
    const unsigned cell_cols = (static_cast<unsigned>(picture.width) + VIEW_CELL - 1) / VIEW_CELL;
    const unsigned cell_rows = (static_cast<unsigned>(picture.height) + VIEW_CELL - 1) / VIEW_CELL;
    std::vector<unsigned char> drawn(static_cast<size_t>(cell_cols) * cell_rows, 0);
    size_t inside = 0;
    // Compared unsigned, a negative coordinate is past the picture's end as well.
    const unsigned width = static_cast<unsigned>(picture.width);
    const unsigned height = static_cast<unsigned>(picture.height);
    for (int y = 0; y < map.rows; ++y) {
        const cv::Vec2s* source = map.ptr<cv::Vec2s>(y);
        for (int x = 0; x < map.cols; ++x) {
            const unsigned sx = static_cast<unsigned>(source[x][0]);
            const unsigned sy = static_cast<unsigned>(source[x][1]);
            if (sx < width && sy < height) {
                ++inside;
                drawn[sy / VIEW_CELL * cell_cols + sx / VIEW_CELL] = 1;
            }
        }
    }
    return {static_cast<double>(inside) / static_cast<double>(map.total()),
            static_cast<double>(std::count(drawn.begin(), drawn.end(), 1)) /
                static_cast<double>(drawn.size())};
}

std::string view_fault(const char* camera, const cv::Mat& map, cv::Size picture)
{
    const view_shares_t shares = view_shares(map, picture);
    const std::string view = std::string("the rectified view of the ") + camera + " camera ";
    const std::string needed = " (at least " + percent(MIN_VIEW_SHARE) + "% needed)";
    if (shares.inside < MIN_VIEW_SHARE)
        return view + "takes " + percent(shares.inside) + "% of its pixels from inside the picture" +
               needed;
    if (shares.drawn < MIN_VIEW_SHARE)
        return view + "draws on " + percent(shares.drawn) + "% of the picture's area" + needed;
    return "";
}
