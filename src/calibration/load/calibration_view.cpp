#include "calibration_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The side of the square cells, in pixels, in which the area a view draws on is counted: a view
// that shows the picture up to this many times smaller still takes a pixel from every cell.
constexpr unsigned VIEW_CELL = 8;
// A view shows its camera's picture when at least MIN_INSIDE_SHARE of its pixels come from inside
// the picture and they come from at least MIN_DRAWN_SHARE of the picture's area. Real lenses stay
// far from half of either: a wide-angle lens rectified with the library's default alpha gives a
// central crop, all from inside but drawn on a fifth of the picture and up, and one rectified
// keeping every source pixel draws on all of it from a third of the view and up. So each bound
// sits geometrically midway between the views that show nothing and real lenses, as measured by
// the view tests. Real lenses (f 600 to 1400 px, k1 0 to -0.45 alone or with k2 and k3 up to
// 0.25 and -0.08; side by side, verged, one above the other; alpha -1 and 1) take at least 31.9%
// from inside (f 600, k1 -0.30 alone, verged, alpha 1) and draw on at least 20.0% (f 600, k1
// -0.45 alone, verged, alpha -1). The views that show nothing either take at most 1.35% from
// inside (a k1 of -2048, which draws on 47%) or take more and draw on at most 0.4% (an fx of one
// pixel); all but the two k1 views draw on at most 1.77% (a p1 of 2047). So 6.5% is 4.8 times
// 1.35% and a 4.9th of 31.9%; 6% is 3.4 times 1.77% and a 3.3rd of 20.0%.
constexpr double MIN_INSIDE_SHARE = 0.065;
constexpr double MIN_DRAWN_SHARE = 0.06;

// SHARE as a percentage, cut down to a tenth so that a share below a bound never shows as the
// bound: "3", "0.1", "6.4".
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
    const auto needed = [](double bound) { return " (at least " + percent(bound) + "% needed)"; };
    if (shares.inside < MIN_INSIDE_SHARE)
        return view + "takes " + percent(shares.inside) + "% of its pixels from inside the picture" +
               needed(MIN_INSIDE_SHARE);
    if (shares.drawn < MIN_DRAWN_SHARE)
        return view + "draws on " + percent(shares.drawn) + "% of the picture's area" +
               needed(MIN_DRAWN_SHARE);
    return "";
}
