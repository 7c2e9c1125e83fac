// Side-by-side input pictures from image files (see picture_files.h).
#include "vboard/picture_files.h"

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <new>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "input_files/picture_file.h"
#include "vboard/input_picture.h"

namespace {

std::string size_text(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// True when a picture of width x height is the size wanted; otherwise says what was found.
bool has_size(const std::string& file, int width, int height, int want_width, int want_height,
              std::string* error)
{
    // Only a mismatch writes *error; a match leaves it untouched, so the caller's earlier text
    // stays.
    if (width == want_width && height == want_height)
        return true;
    *error = "the picture " + file + " is " + size_text(width, height) + ", not " +
             size_text(want_width, want_height);
    return false;
}

std::string memory_refusal(const std::string& source)
{
    return "cannot hold the pictures of " + source + " in memory";
}

// Reads `file` as colour the one way in (input_files/picture_file.h); it must be width x height.
bool read_picture(const std::string& file, int width, int height, cv::Mat* bgr,
                  std::string* error)
{
    // Each refusal from read_picture_file becomes its own message. For other_size the found and
    // wanted sizes both go into the text through has_size.
    picture_read_t read = read_picture_file(file, {width, height}, cv::IMREAD_COLOR);
    switch (read.refusal) {
    case picture_refusal::none:
        *bgr = std::move(read.picture);
        return true;
    case picture_refusal::other_size:
        return has_size(file, read.found.width, read.found.height, width, height, error);
    case picture_refusal::not_regular:
        *error = "the picture " + file + " is not a regular file";
        return false;
    case picture_refusal::too_large:
        *error = "the picture " + file + " is larger than " +
                 std::to_string(picture_file_max_bytes(width, height)) + " bytes";
        return false;
    case picture_refusal::no_descriptor:
        *error = "no file descriptor left to read the picture " + file;
        return false;
    case picture_refusal::no_memory:
        *error = memory_refusal(file);
        return false;
    // Missing and unreadable files, and any refusal not listed above, fall through to the general
    // message after the switch.
    case picture_refusal::missing:
    case picture_refusal::unreadable:
        break;
    }
    *error = "cannot read the picture " + file;
    return false;
}

// Colour to the input's 4:2:2 lines (limited-range BT.709, input_picture.h): the luma per pixel,
// the chroma of each pixel pair from the pair's mean colour difference, each rounded once.
cv::Mat ycbcr422(const cv::Mat& bgr)
{
    // KG is the green weight that makes the three luma weights sum to one. The scales map
    // full-range values onto the input's luma and chroma spans. For example, a white pixel (255,
    // 255, 255) has luma 255 and zero colour differences, so it becomes luma VB_LUMA_BLACK +
    // LUMA_SCALE * 255 and chroma VB_CHROMA_ZERO.
    constexpr double KG = 1.0 - VB_BT709_KR - VB_BT709_KB;
    constexpr double LUMA_SCALE = double(VB_LUMA_SPAN) / VB_FULL_SPAN;
    constexpr double CB_SCALE = double(VB_CHROMA_SPAN) / VB_FULL_SPAN / (2 * (1 - VB_BT709_KB));
    constexpr double CR_SCALE = double(VB_CHROMA_SPAN) / VB_FULL_SPAN / (2 * (1 - VB_BT709_KR));
    auto byte = [](double v) { return static_cast<uchar>(std::lround(v)); };
    // Each output pixel is two bytes, luma then one chroma byte. The even pixel of a pair carries
    // Cb and the odd one Cr, which is the order to_bgr in monitor.cpp reads back as in[1] and
    // in[3].
    cv::Mat out(bgr.rows, bgr.cols, CV_8UC2);
    for (int y = 0; y < bgr.rows; ++y) {
        const cv::Vec3b* in = bgr.ptr<cv::Vec3b>(y);
        cv::Vec2b* o = out.ptr<cv::Vec2b>(y);
        // Pixels are taken in pairs; with an odd width the last column is not filled.
        for (int x = 0; x + 1 < bgr.cols; x += 2) {
            double luma[2], b_diff = 0, r_diff = 0; // colour differences summed over the pair
            for (int k = 0; k < 2; ++k) {
                const cv::Vec3b& p = in[x + k];
                luma[k] = VB_BT709_KR * p[2] + KG * p[1] + VB_BT709_KB * p[0];
                b_diff += p[0] - luma[k];
                r_diff += p[2] - luma[k];
            }
            // Halving the summed differences gives the pair's mean. It is scaled and rounded once
            // per pair, not once per pixel.
            o[x] = cv::Vec2b(byte(VB_LUMA_BLACK + LUMA_SCALE * luma[0]),
                             byte(VB_CHROMA_ZERO + CB_SCALE * b_diff / 2));
            o[x + 1] = cv::Vec2b(byte(VB_LUMA_BLACK + LUMA_SCALE * luma[1]),
                                 byte(VB_CHROMA_ZERO + CR_SCALE * r_diff / 2));
        }
    }
    return out;
}

// Names in dir beginning with `prefix`, sorted.
std::vector<std::string> names_with(const std::vector<std::string>& names,
                                    const std::string& prefix)
{
    // The comparison fails for names shorter than the prefix, so "." and ".." never match.
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (n.compare(0, prefix.size(), prefix) == 0)
            out.push_back(n);
    // The sort is byte order, not numeric: "left10" comes before "left2". Pairs are then matched
    // by position in this order, not by their suffixes.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

bool vb_load_pairs(const std::string& dir, std::vector<cv::Mat>* pictures, std::string* error)
{
    DIR* d = opendir(dir.c_str());
    if (!d) {
        *error = "cannot open the directory " + dir;
        return false;
    }
    std::vector<std::string> names;
    // Every entry is kept here, directories included; names_with does the filtering.
    while (const dirent* e = readdir(d))
        names.emplace_back(e->d_name);
    closedir(d);
    const std::vector<std::string> left = names_with(names, "left");
    const std::vector<std::string> right = names_with(names, "right");
    if (left.empty() || left.size() != right.size()) {
        *error = "the directory " + dir + " holds " + std::to_string(left.size()) +
                 " left* and " + std::to_string(right.size()) +
                 " right* pictures; it needs at least one pair, as many left as right";
        return false;
    }
    // The pair limit is checked before any file is opened, so an oversized directory costs no
    // reads.
    if (left.size() > VB_MAX_PAIRS) {
        *error = "the directory " + dir + " holds " + std::to_string(left.size()) +
                 " pairs; a pairs: source shows at most " + std::to_string(VB_MAX_PAIRS);
        return false;
    }
    // After a failure part-way through, pictures holds the pairs converted before it.
    pictures->clear();
    try {
        for (size_t k = 0; k < left.size(); ++k) {
            cv::Mat l, r;
            // Each half must be VB_SBS_WIDTH / 2 by VB_SBS_HEIGHT. If the left picture fails, the
            // right one is not read and the left's error stands.
            if (!read_picture(dir + "/" + left[k], VB_SBS_WIDTH / 2, VB_SBS_HEIGHT, &l, error) ||
                !read_picture(dir + "/" + right[k], VB_SBS_WIDTH / 2, VB_SBS_HEIGHT, &r, error))
                return false;
            cv::Mat both;
            // The left picture is placed first, so the joined picture is VB_SBS_WIDTH wide, as
            // vb_load_sbs expects of a single file.
            cv::hconcat(l, r, both);
            pictures->push_back(ycbcr422(both));
        }
    } catch (const cv::Exception&) {
        *error = memory_refusal(dir);
        return false;
    } catch (const std::bad_alloc&) {
        *error = memory_refusal(dir);
        return false;
    }
    return true;
}

bool vb_load_sbs(const std::string& file, std::vector<cv::Mat>* pictures, std::string* error)
{
    cv::Mat bgr;
    // The read comes before pictures is touched, so a bad file leaves the caller's pictures as
    // they were.
    if (!read_picture(file, VB_SBS_WIDTH, VB_SBS_HEIGHT, &bgr, error))
        return false;
    try {
        pictures->assign(1, ycbcr422(bgr));
    } catch (const cv::Exception&) {
        *error = memory_refusal(file);
        return false;
    } catch (const std::bad_alloc&) {
        *error = memory_refusal(file);
        return false;
    }
    return true;
}
