#include "calibration_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "calibration_parse.h"
#include "calibration_view.h"
#include "quoted_text.h"

const char* const INTRINSICS_FILE = "/media/calib/intrinsics.yml";
const char* const EXTRINSICS_FILE = "/media/calib/extrinsics.yml";
const char* const PAIR_NODE = "pair";

namespace {

// The reason given, on the extrinsics file, when the two files do not carry the same pair text.
const char* const PAIR_MISMATCH = "the two calibration files do not belong together";

// The size of the rectified view, and of the camera's picture it is taken from.
const cv::Size RECTIFY_MAP_SIZE(1920, 1080);
const char* const CAMERA_NAMES[2] = {"left", "right"};
// The distortion models the map builder knows that have the five coefficients of the tables.
constexpr int DISTORTION_LENGTHS[] = {5, 8, 12, 14};
// A table word holds -2048 up to, not including, 2048; anything beyond would wrap around.
constexpr double FIXED_MIN = -2048.0;
constexpr double FIXED_END = 2048.0;
// Coefficients past the fifth reach only the software maps, so the table range does not hold
// them; no lens has one this large, while a huge one turns the whole rectified view black.
constexpr double LENS_COEFFICIENT_BOUND = 1e4;
// A focal length below one pixel describes no camera: the smallest ones round to nothing in the
// tables and the maps, and the rectified view goes black.
constexpr double MIN_FOCAL_LENGTH = 1.0;
// How far a rectification may be from a rotation, in each element of R x R^T - I: the library's
// are within 1e-15, while one this far off moves a point at the view's edge by under 0.01 pixel.
constexpr double ROTATION_TOLERANCE = 1e-6;

// The header the system's own files start with. The library picks the format from the content,
// so a text without it could reach the XML or JSON parser; with it, the YAML parser reads it.
const std::string YAML_HEADER = "%YAML";

enum class node_shape_t { camera, rotation, projection, distortion };

// An element that a node's form fixes, at the exact value the library writes there.
struct fixed_element_t {
    int row;
    int col;
    double value;
};

// A camera matrix [fx 0 cx; 0 fy cy; 0 0 1]: its last row, and the rest of its zeros.
const fixed_element_t CAMERA_LAST_ROW[] = {{2, 0, 0}, {2, 1, 0}, {2, 2, 1}};
const fixed_element_t CAMERA_ZEROS[] = {{0, 1, 0}, {1, 0, 0}};
// A rectified projection [f 0 cx tx; 0 f cy ty; 0 0 1 0].
const fixed_element_t PROJECTION_FIXED[] = {{0, 1, 0}, {1, 0, 0}, {2, 0, 0},
                                            {2, 1, 0}, {2, 2, 1}, {2, 3, 0}};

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
    {"R1", 0, &camera_calib_t::R, node_shape_t::rotation, 0},
    {"R2", 1, &camera_calib_t::R, node_shape_t::rotation, 0},
    {"P1", 0, &camera_calib_t::P, node_shape_t::projection, 0},
    {"P2", 1, &camera_calib_t::P, node_shape_t::projection, 0},
};

// A number quoted in a refusal is cut after this many characters ("..." follows): the longest
// the library writes, "-1.7976931348623157e+308", has 24.
constexpr size_t NUMBER_SHOWN_MAX = 32;
// The characters that end a plain value's word where the parser may end a number.
const char* const WORD_END = " \t\r\n,[]{}:#";

// Whether the parser's int holds the whole number of MAGNITUDE with the sign NEGATIVE: it keeps
// the low 32 bits of a larger one (4294968678 reads as 1382, 2147483648 as -2147483648).
bool fits_int(bool negative, uint64_t magnitude)
{
    return magnitude <= (negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1);
}

// Whether the parser reads NUMBER (a sign or none, then a digit, or a point and a digit) as the
// value it writes. The parser takes a whole number as hexadecimal after 0x, as octal after a
// leading zero (010 reads as 8), and as decimal otherwise, into a 32-bit int; a number whose
// digits go on with a point or a lower-case e as a double (an upper-case E right after the
// digits ends the number, so 1E5 is not read at all), a finite one beyond the doubles as
// infinity and a nonzero one below them as zero. Anything else that starts as a number is not
// read as one either.
bool read_as_written(std::string_view number)
{
    const bool negative = number[0] == '-';
    if (number[0] == '-' || number[0] == '+')
        number.remove_prefix(1);
    const char* const end = number.data() + number.size();
    uint64_t magnitude = 0;
    if (number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) {
        const auto [stop, error] = std::from_chars(number.data() + 2, end, magnitude, 16);
        return error == std::errc() && stop == end && fits_int(negative, magnitude);
    }
    const size_t digits = number.find_first_not_of("0123456789");
    if (digits == std::string_view::npos) {
        const auto [stop, error] = std::from_chars(number.data(), end, magnitude);
        if (error != std::errc() || !fits_int(negative, magnitude))
            return false;
        uint64_t octal = 0;
        const auto [octal_stop, octal_error] = std::from_chars(number.data(), end, octal, 8);
        return number[0] != '0' ||
               (octal_error == std::errc() && octal_stop == end && octal == magnitude);
    }
    if (number[digits] != '.' && number[digits] != 'e')
        return false;
    // The nearest double, as the parser reads it; out of range when it would be infinite, or
    // zero for digits that are not.
    double x = 0;
    const auto [stop, error] = std::from_chars(number.data(), end, x);
    return error == std::errc() && stop == end;
}

// Whether the text at I starts as a number does: a sign or none, a point or none, a digit.
bool starts_as_number(const std::string& text, size_t i)
{
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    if (i < text.size() && text[i] == '.')
        ++i;
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// Where the quoted text that starts at I ends: past its closing quote, or at the end of its line
// when it has none (the parser refuses that).
size_t past_quoted(const std::string& text, size_t i)
{
    const char quote = text[i];
    for (++i; i < text.size() && text[i] != '\n'; ++i) {
        if (quote == '"' && text[i] == '\\')
            ++i;
        else if (text[i] == quote && !(quote == '\'' && i + 1 < text.size() && text[i + 1] == '\''))
            return i + 1;
        else if (text[i] == quote)
            ++i; // a doubled single quote stands for one
    }
    return i;
}

// The first number in TEXT that the parser would read as another value than it writes, or an
// empty view. The parser keeps no number's text, so the text is judged as the parser will read
// it: the header line, comments, quoted texts, tags, keys and plain texts are passed over, and a
// plain value that starts as a number is judged when the parser reads it as one, up to a line's
// end, a comment or, in a flow collection, its separator or end (one that goes on with more
// text is a key, a text or refused by the parser).
std::string_view misread_number(const std::string& text)
{
    // What the scan expects: a value (or a block mapping's key), a flow mapping's key, the rest
    // of a plain text, or nothing more (after a number, a quoted text or a collection).
    enum class at_t { value, flow_key, plain, after };
    at_t at = at_t::value;
    std::vector<char> open; // the open flow collections, '[' or '{', innermost last
    bool key_next = false;  // in the innermost flow mapping, an entry's key comes next
    // A flow collection's separator or end, where the scan stands in one.
    const auto flow_mark = [&](char c) {
        if (open.empty() || !std::strchr(",]}", c))
            return false;
        if (c == ',') {
            key_next = open.back() == '{';
            at = at_t::value;
        } else {
            open.pop_back();
            key_next = false; // an enclosing flow mapping is at its entry's value
            at = at_t::after;
        }
        return true;
    };
    size_t i = text.find('\n'); // the header line is the parser's own
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            at = at_t::value;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // A flow mapping's key is taken as it stands up to its colon, quotes and brackets too.
        if (at == at_t::value && key_next && !open.empty() && open.back() == '{')
            at = at_t::flow_key;
        if (at == at_t::flow_key) {
            if (c == ':') {
                key_next = false;
                at = at_t::value;
            }
            ++i;
            continue;
        }
        if (flow_mark(c)) {
            ++i;
            continue;
        }
        if (at == at_t::plain) {
            // A block mapping's key ends at its colon; in a flow collection a colon is text.
            if (c == ':' && open.empty())
                at = at_t::value;
            ++i;
            continue;
        }
        if (at == at_t::after) {
            if (c == '#') {
                i = text.find('\n', i);
            } else if (c == ':') {
                at = at_t::value;
                ++i;
            } else {
                at = at_t::plain;
            }
            continue;
        }
        if (c == '#') {
            i = text.find('\n', i);
        } else if (c == '"' || c == '\'') {
            i = past_quoted(text, i);
            at = at_t::after;
        } else if (c == '!') {
            i = text.find_first_of(" \t\r\n", i); // a tag; the value follows
        } else if (c == '[' || c == '{') {
            open.push_back(c);
            key_next = c == '{';
            ++i;
        } else if (starts_as_number(text, i)) {
            const size_t end = std::min(text.find_first_of(WORD_END, i), text.size());
            const size_t next = std::min(text.find_first_not_of(" \t", end), text.size());
            const bool ended = next == text.size() || std::strchr("\r\n#,]}", text[next]);
            const std::string_view number(text.data() + i, end - i);
            if (ended && !read_as_written(number))
                return number;
            // A number followed by a colon is a key.
            at = ended || text[next] == ':' ? at_t::after : at_t::plain;
            i = end;
        } else if (c == '-' && open.empty() && (i + 1 == text.size() || text[i + 1] != '.')) {
            ++i; // a block sequence's entry: the parser takes every other '-' there for one
        } else {
            at = at_t::plain;
        }
    }
    return {};
}

// Why TEXT may not reach the parser, or an empty text.
std::string text_fault(const std::string& text)
{
    if (text.size() > CALIBRATION_FILE_MAX_BYTES)
        return "the file is larger than " + std::to_string(CALIBRATION_FILE_MAX_BYTES) + " bytes";
    if (text.compare(0, YAML_HEADER.size(), YAML_HEADER) != 0)
        return "the file cannot be parsed";
    // The parser ends a line only at a line feed (after a carriage return or not), so a lone
    // carriage return would join lines and the text would be read as other than an editor shows
    // it (a file of carriage-return line ends reads as empty).
    for (size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', cr + 1))
        if (cr + 1 == text.size() || text[cr + 1] != '\n')
            return "the file cannot be parsed";
    const std::string_view misread = misread_number(text);
    if (!misread.empty())
        return "the number " + quoted_text(misread, NUMBER_SHOWN_MAX) + " cannot be read as written";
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

// A matrix node as the file declares it, before anything is read from its data.
struct matrix_header_t {
    int rows = 0;
    int cols = 0;
    bool doubles = false;
};

// The header of NODE, or false when NODE is no matrix: a map with whole-number rows and cols, a
// text dt and a data sequence.
bool read_header(const parsed_node_t& node, matrix_header_t& header)
{
    if (node.kind != parsed_kind_t::matrix)
        return false;
    header = {node.rows, node.cols, node.doubles};
    return true;
}

// Why a matrix declared as HEADER does not have SHAPE (a text to follow its name), or nullptr
// when it does. Judged on the declaration alone, so that a size the file claims is never
// allocated before it is known to be the node's own.
const char* shape_fault(const matrix_header_t& header, node_shape_t shape)
{
    const bool doubles = header.doubles;
    const int rows = header.rows, cols = header.cols;
    switch (shape) {
    case node_shape_t::camera:
    case node_shape_t::rotation:
        return doubles && rows == 3 && cols == 3 ? nullptr : " must be a 3 x 3 matrix of doubles";
    case node_shape_t::projection:
        return doubles && rows == 3 && cols == 4 ? nullptr : " must be a 3 x 4 matrix of doubles";
    case node_shape_t::distortion:
        break;
    }
    const int length = rows == 1 ? cols : rows;
    const bool known_length =
        std::find(std::begin(DISTORTION_LENGTHS), std::end(DISTORTION_LENGTHS), length) !=
        std::end(DISTORTION_LENGTHS);
    return doubles && (rows == 1 || cols == 1) && known_length
               ? nullptr
               : " must be a row or column of 5, 8, 12 or 14 doubles";
}

// The elements of NODE's data, row-major, into M of its declared shape, or false when its data is
// not exactly that many numbers.
bool read_data(const parsed_node_t& node, cv::Mat& m)
{
    if (!node.values)
        return false;
    m.create(node.rows, node.cols, CV_64FC1);
    for (int i = 0; i < static_cast<int>(node.data.size()); ++i)
        element(m, i) = node.data[static_cast<size_t>(i)];
    return true;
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

// Whether M holds the value of each of ELEMENTS.
template <size_t N>
bool holds(const cv::Mat& m, const fixed_element_t (&elements)[N])
{
    return std::all_of(std::begin(elements), std::end(elements), [&m](const fixed_element_t& e) {
        return m.at<double>(e.row, e.col) == e.value;
    });
}

// Why the finite M is no camera matrix (QUOTED names M), or an empty text.
std::string camera_fault(const cv::Mat& m, const std::string& quoted)
{
    for (const double f : {m.at<double>(0, 0), m.at<double>(1, 1)}) {
        if (!(f > 0))
            return quoted + " focal length " + number_text(f) + " is not positive";
        if (f < MIN_FOCAL_LENGTH)
            return quoted + " focal length " + number_text(f) + " is below one pixel";
    }
    if (!holds(m, CAMERA_LAST_ROW))
        return quoted + " last row must be 0 0 1";
    if (!holds(m, CAMERA_ZEROS))
        return quoted + " must be a camera matrix [fx 0 cx; 0 fy cy; 0 0 1]";
    return "";
}

// Whether the finite 3 x 3 M is a rotation: orthonormal, of determinant +1.
bool is_rotation(const cv::Mat& m)
{
    const double off = cv::norm(m * m.t(), cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF);
    return off <= ROTATION_TOLERANCE && cv::determinant(m) > 0;
}

// Whether the finite 3 x 4 M is a rectified projection [f 0 cx tx; 0 f cy ty; 0 0 1 0] with f of
// at least one pixel and, as a camera matrix's, below the tables' end: the inverse table holds
// 1 / f, which a larger f would round away (the rectified view then goes black).
bool is_projection(const cv::Mat& m)
{
    const double f = m.at<double>(0, 0);
    return f >= MIN_FOCAL_LENGTH && f < FIXED_END && m.at<double>(1, 1) == f &&
           holds(m, PROJECTION_FIXED);
}

// Why the finite values of M of SHAPE describe no camera or lens (QUOTED names M), or an empty
// text.
std::string meaning_fault(cv::Mat& m, node_shape_t shape, const std::string& quoted)
{
    switch (shape) {
    case node_shape_t::camera:
        return camera_fault(m, quoted);
    case node_shape_t::rotation:
        return is_rotation(m) ? "" : quoted + " must be a rotation (orthonormal, determinant +1)";
    case node_shape_t::projection:
        return is_projection(m) ? ""
                                : quoted + " must be a rectified projection [f 0 cx tx; 0 f cy "
                                           "ty; 0 0 1 0] with f from 1 to below 2048";
    case node_shape_t::distortion:
        break;
    }
    for (int i = DISTORTION_WORDS; i < static_cast<int>(m.total()); ++i) {
        const double x = element(m, i);
        if (std::fabs(x) > LENS_COEFFICIENT_BOUND)
            return quoted + " value " + number_text(x) + " is beyond any lens (at most " +
                   number_text(LENS_COEFFICIENT_BOUND) + " either way)";
    }
    return "";
}

// Why the two rectified projections do not make one rectified pair, or an empty text: both
// views are rectified to the same focal length.
std::string projection_pair_fault(const camera_calib_t cam[2])
{
    return cam[0].P.at<double>(0, 0) == cam[1].P.at<double>(0, 0)
               ? ""
               : "\"P2\" must have the focal length of \"P1\"";
}

// Reads FILE_NODE, parsed as NODE, into M and checks it; why it is refused, or an empty text.
std::string read_node(const parsed_node_t& file_node, const calib_node_t& node, cv::Mat& m)
{
    const std::string quoted = std::string("\"") + node.name + "\"";
    const std::string not_matrix = "node " + quoted + " is not a matrix";
    if (file_node.kind == parsed_kind_t::missing)
        return "node " + quoted + " is missing";
    matrix_header_t header;
    if (!read_header(file_node, header))
        return not_matrix;
    if (const char* fault = shape_fault(header, node.shape))
        return quoted + fault;
    if (!read_data(file_node, m))
        return not_matrix;
    if (!std::all_of(m.begin<double>(), m.end<double>(), [](double x) { return std::isfinite(x); }))
        return quoted + " holds a value that is not finite";
    const std::string fault = fixed_range_fault(m, node.fixed_words, quoted);
    return fault.empty() ? meaning_fault(m, node.shape, quoted) : fault;
}

// The pair text of a file whose pair node is NODE: empty when it has none, nothing when its pair
// node is not a text.
std::optional<std::string> pair_text(const parsed_node_t& node)
{
    switch (node.kind) {
    case parsed_kind_t::missing:
        return std::string();
    case parsed_kind_t::text:
        return node.text;
    default:
        return std::nullopt;
    }
}

// The names of the nodes read from a file of NODES: theirs, then its pair node.
template <size_t N>
std::vector<std::string> names_of(const calib_node_t (&nodes)[N])
{
    std::vector<std::string> names;
    for (const calib_node_t& node : nodes)
        names.push_back(node.name);
    names.push_back(PAIR_NODE);
    return names;
}

// Judges the NODES of calibration FILE, as PARSED, into CAM, and its pair text into PAIR.
template <size_t N>
calibration_fault_t judge_file(const char* file, const parsed_text_t& parsed,
                               const calib_node_t (&nodes)[N], camera_calib_t cam[2],
                               std::optional<std::string>& pair)
{
    if (!parsed)
        return {file, "the file cannot be parsed"};
    for (size_t k = 0; k < N; ++k) {
        const std::string node_fault =
            read_node((*parsed)[k], nodes[k], cam[nodes[k].camera].*nodes[k].matrix);
        if (!node_fault.empty())
            return {file, node_fault};
    }
    pair = pair_text(parsed->back());
    return {};
}

// TEXTS parsed, all in one run of the parse's program, as a load of a whole calibration costs
// one start of the program then. When that run gives no answer, each text is parsed alone, in
// turn, under bounds of its own, to tell which is at fault: those from the first that gives none
// on are refused.
std::vector<parsed_text_t> parse_texts(const std::vector<calibration_text_t>& texts)
{
    if (const auto parsed = parse_calibration_texts(texts))
        return *parsed;
    std::vector<parsed_text_t> parsed(texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
        const auto alone = parse_calibration_texts({texts[k]});
        if (!alone)
            break;
        parsed[k] = alone->front();
    }
    return parsed;
}

// The rectifying data of camera K (0 left, 1 right) from its checked nodes: the tables, the
// quantised camera matrix and coefficients written back, so that the maps of the software path
// rest on the same numbers as the hardware path, and the maps. Why it is refused (the tables
// cannot hold it, or its rectified view does not show most of its picture), or an empty text.
std::string derive_camera(int k, camera_calib_t& c)
{
    const std::string n = std::to_string(k + 1);
    c.sP = c.P.colRange(0, 3);
    // Never singular: a rotation times [f 0 cx; 0 f cy; 0 0 1] has determinant f^2, at least 1.
    cv::invert(c.sP * c.R, c.iR, cv::DECOMP_LU);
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
    return view_fault(CAMERA_NAMES[k], c.map[0], RECTIFY_MAP_SIZE);
}

} // namespace

calibration_fault_t check_calibration(const std::string& intrinsics,
                                      const std::string& extrinsics, camera_calib_t cam[2])
{
    const std::string intrinsics_fault = text_fault(intrinsics);
    if (!intrinsics_fault.empty())
        return {INTRINSICS_FILE, intrinsics_fault};
    const std::string extrinsics_fault = text_fault(extrinsics);
    std::vector<calibration_text_t> texts{{&intrinsics, names_of(INTRINSIC_NODES)}};
    if (extrinsics_fault.empty())
        texts.push_back({&extrinsics, names_of(EXTRINSIC_NODES)});
    const std::vector<parsed_text_t> parsed = parse_texts(texts);
    std::optional<std::string> pair[2];
    calibration_fault_t fault = judge_file(INTRINSICS_FILE, parsed[0], INTRINSIC_NODES, cam, pair[0]);
    if (!fault.file)
        fault = extrinsics_fault.empty()
                    ? judge_file(EXTRINSICS_FILE, parsed[1], EXTRINSIC_NODES, cam, pair[1])
                    : calibration_fault_t{EXTRINSICS_FILE, extrinsics_fault};
    if (!fault.file && (!pair[0] || !pair[1] || *pair[0] != *pair[1]))
        fault = {EXTRINSICS_FILE, PAIR_MISMATCH};
    if (!fault.file) {
        const std::string reason = projection_pair_fault(cam);
        if (!reason.empty())
            fault = {EXTRINSICS_FILE, reason};
    }
    for (int k = 0; k < 2 && !fault.file; ++k) {
        const std::string reason = derive_camera(k, cam[k]);
        if (!reason.empty())
            fault = {EXTRINSICS_FILE, reason};
    }
    start_next_spare_parse();
    return fault;
}
