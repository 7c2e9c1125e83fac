#include "calibration_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include <opencv2/calib3d.hpp>

const char* const INTRINSICS_FILE = "/media/calib/intrinsics.yml";
const char* const EXTRINSICS_FILE = "/media/calib/extrinsics.yml";
const char* const PAIR_NODE = "pair";
const char* const PAIR_MISMATCH = "the two calibration files do not belong together";

namespace {

const cv::Size RECTIFY_MAP_SIZE(1920, 1080);
// The distortion models the map builder knows that have the five coefficients of the tables.
constexpr int DISTORTION_LENGTHS[] = {5, 8, 12, 14};
// A table word holds -2048 up to, not including, 2048; anything beyond would wrap around.
constexpr double FIXED_MIN = -2048.0;
constexpr double FIXED_END = 2048.0;
// Coefficients past the fifth reach only the software maps, so the table range does not hold
// them; no lens has one this large, while a huge one turns the whole rectified view black.
constexpr double LENS_COEFFICIENT_BOUND = 1e4;

// The header the system's own files start with. The library picks the format from the content,
// so a text without it could reach the XML or JSON parser; with it, the YAML parser reads it.
const std::string YAML_HEADER = "%YAML";
// The YAML parser recurses into every nesting level, and a deep enough file overflows the
// stack. Nesting is bounded before the parser sees a text, counted so that no reading of it
// (quotes, comments) nests deeper: flow nesting by every opening bracket of the file; block
// nesting by each line's leading blanks (a nested block starts further right) plus the block
// indicators on it (':', '-' or '?' before a blank or the line's end, each of which can open a
// level on the same line). The system's own files count at most 7 on either.
constexpr int MAX_OPEN_BRACKETS = 16;
constexpr int MAX_LINE_DEPTH = 16;
constexpr int TAB_WIDTH = 8;

enum class node_shape_t { camera, matrix3x3, matrix3x4, distortion };

// A node that a calibration file must hold: where it goes, its shape, and how many of its
// elements (row-major) go into a fixed-point table.
struct calib_node_t {
    const char* name;
    int camera;
    cv::Mat camera_calib_t::*matrix;
    node_shape_t shape;
    int fixed_words;
};

const calib_node_t INTRINSIC_NODES[] = {
    {"M1", 0, &camera_calib_t::M, node_shape_t::camera, CAMERA_WORDS},
    {"M2", 1, &camera_calib_t::M, node_shape_t::camera, CAMERA_WORDS},
    {"D1", 0, &camera_calib_t::D, node_shape_t::distortion, DISTORTION_WORDS},
    {"D2", 1, &camera_calib_t::D, node_shape_t::distortion, DISTORTION_WORDS},
};
const calib_node_t EXTRINSIC_NODES[] = {
    {"R1", 0, &camera_calib_t::R, node_shape_t::matrix3x3, 0},
    {"R2", 1, &camera_calib_t::R, node_shape_t::matrix3x3, 0},
    {"P1", 0, &camera_calib_t::P, node_shape_t::matrix3x4, 0},
    {"P2", 1, &camera_calib_t::P, node_shape_t::matrix3x4, 0},
};

// Why TEXT may not reach the parser, or an empty text.
std::string text_fault(const std::string& text)
{
    if (text.size() > CALIBRATION_FILE_MAX_BYTES)
        return "the file is larger than " + std::to_string(CALIBRATION_FILE_MAX_BYTES) + " bytes";
    if (text.compare(0, YAML_HEADER.size(), YAML_HEADER) != 0)
        return "the file cannot be parsed";
    int brackets = 0;
    int line_depth = 0;
    bool leading = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            line_depth = 0;
            leading = true;
            continue;
        }
        const auto blank = [](char b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; };
        if (leading && (c == ' ' || c == '\t'))
            line_depth += c == '\t' ? TAB_WIDTH : 1;
        else
            leading = false;
        if (c == '[' || c == '{')
            ++brackets;
        if ((c == ':' || c == '-' || c == '?') && (i + 1 == text.size() || blank(text[i + 1])))
            ++line_depth;
        if (brackets > MAX_OPEN_BRACKETS || line_depth > MAX_LINE_DEPTH)
            return "the file is nested too deeply";
    }
    return "";
}

// The shortest text that reads back as X.
std::string number_text(double x)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, x).ptr);
}

// Element I of M counted row-major.
double& element(cv::Mat& m, int i)
{
    return m.at<double>(i / m.cols, i % m.cols);
}

// Why M does not have SHAPE (a text to follow its name), or nullptr when it does.
const char* shape_fault(const cv::Mat& m, node_shape_t shape)
{
    const bool doubles = m.dims == 2 && m.type() == CV_64FC1;
    switch (shape) {
    case node_shape_t::camera:
    case node_shape_t::matrix3x3:
        return doubles && m.rows == 3 && m.cols == 3 ? nullptr
                                                     : " must be a 3 x 3 matrix of doubles";
    case node_shape_t::matrix3x4:
        return doubles && m.rows == 3 && m.cols == 4 ? nullptr
                                                     : " must be a 3 x 4 matrix of doubles";
    case node_shape_t::distortion:
        break;
    }
    const int n = static_cast<int>(m.total());
    const bool known_length =
        std::find(std::begin(DISTORTION_LENGTHS), std::end(DISTORTION_LENGTHS), n) !=
        std::end(DISTORTION_LENGTHS);
    return doubles && (m.rows == 1 || m.cols == 1) && known_length
               ? nullptr
               : " must be a row or column of 5, 8, 12 or 14 doubles";
}

// Why the first COUNT elements of M cannot be table words (WHAT names M), or an empty text.
std::string fixed_range_fault(cv::Mat& m, int count, const std::string& what)
{
    for (int i = 0; i < count; ++i) {
        const double x = element(m, i);
        if (!(x >= FIXED_MIN && x < FIXED_END))
            return what + " value " + number_text(x) + " is outside the fixed-point range";
    }
    return "";
}

// Why the finite values of M of SHAPE describe no camera or lens (QUOTED names M), or an empty
// text.
std::string meaning_fault(cv::Mat& m, node_shape_t shape, const std::string& quoted)
{
    if (shape == node_shape_t::camera) {
        for (const double f : {m.at<double>(0, 0), m.at<double>(1, 1)})
            if (!(f > 0))
                return quoted + " focal length " + number_text(f) + " is not positive";
        if (m.at<double>(2, 0) != 0 || m.at<double>(2, 1) != 0 || m.at<double>(2, 2) != 1)
            return quoted + " last row must be 0 0 1";
    }
    if (shape == node_shape_t::distortion)
        for (int i = DISTORTION_WORDS; i < static_cast<int>(m.total()); ++i) {
            const double x = element(m, i);
            if (std::fabs(x) > LENS_COEFFICIENT_BOUND)
                return quoted + " value " + number_text(x) + " is beyond any lens (at most " +
                       number_text(LENS_COEFFICIENT_BOUND) + " either way)";
        }
    return "";
}

// Reads NODE of FS into M and checks it; why it is refused, or an empty text.
std::string read_node(const cv::FileStorage& fs, const calib_node_t& node, cv::Mat& m)
{
    const std::string quoted = std::string("\"") + node.name + "\"";
    try {
        const cv::FileNode file_node = fs[node.name];
        if (file_node.empty())
            return "node " + quoted + " is missing";
        file_node >> m;
    } catch (const cv::Exception&) {
        return "node " + quoted + " is not a matrix";
    }
    if (const char* fault = shape_fault(m, node.shape))
        return quoted + fault;
    if (!std::all_of(m.begin<double>(), m.end<double>(), [](double x) { return std::isfinite(x); }))
        return quoted + " holds a value that is not finite";
    const std::string fault = fixed_range_fault(m, node.fixed_words, quoted);
    return fault.empty() ? meaning_fault(m, node.shape, quoted) : fault;
}

// The pair text of FS, empty when it has none (or none that is a text).
std::string pair_text(const cv::FileStorage& fs)
{
    try {
        const cv::FileNode node = fs[PAIR_NODE];
        return node.isString() ? static_cast<std::string>(node) : std::string();
    } catch (const cv::Exception&) {
        return "";
    }
}

// Reads the NODES of calibration FILE, whose text is TEXT, into CAM, and its pair text into PAIR.
template <size_t N>
calibration_fault_t read_file(const char* file, const std::string& text,
                              const calib_node_t (&nodes)[N], camera_calib_t cam[2],
                              std::string& pair)
{
    const std::string fault = text_fault(text);
    if (!fault.empty())
        return {file, fault};
    cv::FileStorage fs;
    try {
        if (!fs.open(text, cv::FileStorage::READ | cv::FileStorage::MEMORY))
            return {file, "the file cannot be parsed"};
    } catch (const cv::Exception&) {
        return {file, "the file cannot be parsed"};
    }
    for (const calib_node_t& node : nodes) {
        const std::string node_fault = read_node(fs, node, cam[node.camera].*node.matrix);
        if (!node_fault.empty())
            return {file, node_fault};
    }
    pair = pair_text(fs);
    return {};
}

// The rectifying data of camera K (0 left, 1 right) from its checked nodes: the tables, the
// quantised camera matrix and coefficients written back, so that the maps of the software path
// rest on the same numbers as the hardware path, and the maps. Why it is refused, or an empty
// text.
std::string derive_camera(int k, camera_calib_t& c)
{
    const std::string n = std::to_string(k + 1);
    c.sP = c.P.colRange(0, 3);
    if (cv::invert(c.sP * c.R, c.iR, cv::DECOMP_LU) == 0)
        return "sP" + n + " x R" + n + " is singular";
    const std::string fault =
        fixed_range_fault(c.iR, CAMERA_WORDS, "the inverse of sP" + n + " x R" + n);
    if (!fault.empty())
        return fault;
    for (int i = 0; i < CAMERA_WORDS; ++i) {
        c.camera[i] = element(c.M, i);
        c.ir[i] = element(c.iR, i);
        element(c.M, i) = c.camera[i];
    }
    for (int i = 0; i < DISTORTION_WORDS; ++i) {
        c.dist[i] = element(c.D, i);
        element(c.D, i) = c.dist[i];
    }
    cv::initUndistortRectifyMap(c.M, c.D, c.R, c.sP, RECTIFY_MAP_SIZE, CV_16SC2, c.map[0],
                                c.map[1]);
    return "";
}

} // namespace

calibration_fault_t check_calibration(const std::string& intrinsics,
                                      const std::string& extrinsics, camera_calib_t cam[2])
{
    std::string pair[2];
    calibration_fault_t fault =
        read_file(INTRINSICS_FILE, intrinsics, INTRINSIC_NODES, cam, pair[0]);
    if (!fault.file)
        fault = read_file(EXTRINSICS_FILE, extrinsics, EXTRINSIC_NODES, cam, pair[1]);
    if (!fault.file && pair[0] != pair[1])
        fault = {EXTRINSICS_FILE, PAIR_MISMATCH};
    for (int k = 0; k < 2 && !fault.file; ++k) {
        const std::string reason = derive_camera(k, cam[k]);
        if (!reason.empty())
            fault = {EXTRINSICS_FILE, reason};
    }
    return fault;
}
