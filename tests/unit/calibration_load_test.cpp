// The calibration load: the fixed-point camera tables, the quantised values written back, the
// rectification maps, and the refusal of missing or malformed files (or of a calibration whose
// views show nothing) with the earlier calibration kept whole.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "board_fixture.h"
#include "calibration_load.h"
#include "calibration_nodes.h"
#include "ctrl_thread.h"
#include "main.h"
#include "runtime/hw_runtime.h"

#include "test_dir.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr double STEP = 1.0 / 1048576.0; // 2^-20, one step of a table word

// A calibration as the calibration run stores it: distortion rows longer than five, as a row
// and as a column; values on and off the 2^-20 grid, negative ones among them.
struct calib_files_t {
    nodes_t intrinsics = {
        {"M1", (cv::Mat_<double>(3, 3) << 1400.25, 0, 960.5, 0, 1400.25, 540.75, 0, 0, 1)},
        {"M2", (cv::Mat_<double>(3, 3) << 1398.6, 0, 955.3, 0, 1398.7, 545.2, 0, 0, 1)},
        {"D1", (cv::Mat_<double>(1, 8) << -0.1, 0.05, 0.001, -0.002, 0.01, 0.02, -0.01, 0.005)},
        {"D2", (cv::Mat_<double>(14, 1) << 0.1, -0.2, 0.0005, 0.0007, 0.03, 0.01, -0.02, 0.004,
                0.001, -0.001, 0.002, -0.002, 0.01, -0.01)},
    };
    nodes_t extrinsics = {
        {"R1", rotation(0.01, -0.02, 0.005)},
        {"R2", rotation(-0.01, 0.015, -0.004)},
        {"P1", (cv::Mat_<double>(3, 4) << 1380, 0, 950, 0, 0, 1380, 540, 0, 0, 0, 1, 0)},
        {"P2", (cv::Mat_<double>(3, 4) << 1380, 0, 950, -82800, 0, 1380, 540, 0, 0, 0, 1, 0)},
    };

    static cv::Mat rotation(double x, double y, double z)
    {
        cv::Mat r;
        cv::Rodrigues(cv::Vec3d(x, y, z), r);
        return r;
    }
    cv::Mat& node(const std::string& name) { return node_named(intrinsics, extrinsics, name); }
};

// Every bit of what a load may change.
struct snapshot_t {
    bool have_calibration;
    std::vector<cv::Mat> mats;
    std::vector<int32_t> words;
};

bool same_bits(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size != b.size || a.type() != b.type())
        return false;
    if (a.isContinuous() && b.isContinuous())
        return a.empty() || std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
    const cv::Mat ca = a.clone(), cb = b.clone();
    return ca.empty() || std::memcmp(ca.data, cb.data, ca.total() * ca.elemSize()) == 0;
}

class CalibrationLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        vb_settings settings;
        settings.media = test_dir("media");
        std::filesystem::create_directories(settings.media + "/calib");
        media = settings.media;
        open_board({}, settings);
        for (auto [table, words] : tables()) {
            *table = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(4 * words));
            ASSERT_NE(*table, nullptr);
        }
    }

    static std::vector<std::pair<ap_fixed<32, 12>**, int>> tables()
    {
        return {{&cameraMA_l_fix, 9}, {&cameraMA_r_fix, 9}, {&irA_l_fix, 9},
                {&irA_r_fix, 9},      {&distC_l_fix, 5},    {&distC_r_fix, 5}};
    }

    std::string path(const char* file) const { return media + "/calib/" + file + ".yml"; }

    void write(const char* file, const nodes_t& nodes) const
    {
        cv::FileStorage fs(path(file), cv::FileStorage::WRITE);
        for (const auto& [name, m] : nodes)
            fs << name << m;
    }
    void write(const calib_files_t& f) const
    {
        write("intrinsics", f.intrinsics);
        write("extrinsics", f.extrinsics);
    }

    // Runs the load as the main loop does (flag set) and returns what it printed.
    std::string load(bool expect_loaded)
    {
        ctrl_flags.read_calibration = true;
        CaptureStdout();
        bool loaded = false;
        try {
            loaded = load_calibration(s);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the load threw " << e.what();
        }
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(loaded, expect_loaded) << out;
        EXPECT_FALSE(ctrl_flags.read_calibration);
        return out;
    }

    static std::vector<int32_t> table_words()
    {
        std::vector<int32_t> words;
        for (auto [table, count] : tables())
            for (int i = 0; i < count; ++i)
                words.push_back((*table)[i].raw());
        return words;
    }

    // What a load puts in force, compared in place (the maps are large).
    std::vector<const cv::Mat*> loaded_mats() const
    {
        return {&s.M1,  &s.D1,  &s.M2,  &s.D2,  &s.R1,         &s.R2,         &s.P1,         &s.P2,
                &s.iR1, &s.iR2, &s.sP1, &s.sP2, &s.rmap[0][0], &s.rmap[0][1], &s.rmap[1][0],
                &s.rmap[1][1]};
    }

    snapshot_t snapshot() const
    {
        snapshot_t shot{s.have_calibration, {}, table_words()};
        for (const cv::Mat* m : loaded_mats())
            shot.mats.push_back(m->clone());
        return shot;
    }

    void expect_unchanged(const snapshot_t& before, const std::string& what) const
    {
        EXPECT_EQ(s.have_calibration, before.have_calibration) << what;
        const std::vector<const cv::Mat*> now = loaded_mats();
        for (size_t i = 0; i < before.mats.size(); ++i)
            EXPECT_TRUE(same_bits(*now[i], before.mats[i])) << what << ": matrix " << i;
        EXPECT_EQ(table_words(), before.words) << what;
    }

    std::string media;
    loop_state_t s;
};

// floor(x * 2^20), the word of a table, worked out apart from the fixed-point type.
int32_t word_of(double x)
{
    return static_cast<int32_t>(std::floor(std::ldexp(x, 20)));
}

// M with its first COUNT elements (row-major) on the 2^-20 grid, the rest as they are.
cv::Mat quantised(const cv::Mat& m, int count)
{
    cv::Mat q = m.clone();
    for (int i = 0; i < count; ++i)
        q.at<double>(i / q.cols, i % q.cols) = word_of(q.at<double>(i / q.cols, i % q.cols)) * STEP;
    return q;
}

const char* const YAML_START = "%YAML:1.0\n---\n";
const char* const CAMERA_M1 = "M1: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                              "   data: [1400, 0, 960, 0, 1400, 540, 0, 0, 1]\n";
const char* const CAMERA_M2 = "M2: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                              "   data: [1400, 0, 960, 0, 1400, 540, 0, 0, 1]\n";

// A matrix node NAME with the header and data given, after START.
std::string matrix_text(const char* name, const std::string& rows, const std::string& cols,
                        const std::string& dt, const std::string& data,
                        const std::string& start = YAML_START)
{
    return start + name + ": !!opencv-matrix\n   rows: " + rows + "\n   cols: " + cols +
           "\n   dt: " + dt + "\n   data: " + data + "\n";
}

// NODES as the text of a calibration file.
std::string yaml_of(const nodes_t& nodes)
{
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    for (const auto& [name, m] : nodes)
        fs << name << m;
    return fs.releaseAndGetString();
}

TEST_F(CalibrationLoad, FillsTablesWritesBackAndBuildsMaps)
{
    calib_files_t f;
    write(f);
    EXPECT_EQ(load(true), "Stereo calibration parameters restored\n");
    EXPECT_TRUE(s.have_calibration);

    // Values on the grid are stored exactly and come back unchanged.
    const int32_t left_camera[9] = {1468268544, 0, 1007157248, 0, 1468268544, 567017472,
                                    0,          0, 1048576};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(cameraMA_l_fix[i].raw(), left_camera[i]) << i;
    EXPECT_TRUE(same_bits(s.M1, f.node("M1")));
    // Off the grid they are truncated toward minus infinity, in the table and in the matrix.
    EXPECT_EQ(cameraMA_r_fix[2].raw(), 1001704652);
    EXPECT_EQ(s.M2.at<double>(0, 2), 1001704652 * STEP);
    EXPECT_EQ(distC_r_fix[0].raw(), 104857);
    EXPECT_EQ(distC_l_fix[0].raw(), -104858);
    EXPECT_EQ(s.D1.at<double>(0), -104858 * STEP);

    struct Table {
        const char* name;
        ap_fixed<32, 12>* words;
        int count;
        cv::Mat source;
    } quantised_tables[] = {
        {"cameraMA_l_fix", cameraMA_l_fix, 9, f.node("M1")},
        {"cameraMA_r_fix", cameraMA_r_fix, 9, f.node("M2")},
        {"distC_l_fix", distC_l_fix, 5, f.node("D1")},
        {"distC_r_fix", distC_r_fix, 5, f.node("D2")},
    };
    for (const Table& t : quantised_tables)
        for (int i = 0; i < t.count; ++i)
            EXPECT_EQ(t.words[i].raw(), word_of(t.source.at<double>(i / t.source.cols,
                                                                     i % t.source.cols)))
                << t.name << " word " << i;
    // The matrices take the quantised values; coefficients past the fifth stay as read.
    EXPECT_TRUE(same_bits(s.M2, quantised(f.node("M2"), 9)));
    EXPECT_TRUE(same_bits(s.D1, quantised(f.node("D1"), 5)));
    EXPECT_TRUE(same_bits(s.D2, quantised(f.node("D2"), 5)));

    struct Camera {
        const char* name;
        const char* index;
        const cv::Mat& R;
        const cv::Mat& P;
        const cv::Mat& sP;
        const cv::Mat& iR;
        ap_fixed<32, 12>* ir_words;
        cv::Mat* maps;
    } cameras[] = {
        {"left", "1", s.R1, s.P1, s.sP1, s.iR1, irA_l_fix, s.rmap[0]},
        {"right", "2", s.R2, s.P2, s.sP2, s.iR2, irA_r_fix, s.rmap[1]},
    };
    for (const Camera& c : cameras) {
        const std::string n = c.index;
        const cv::Mat R = f.node("R" + n), sP = f.node("P" + n).colRange(0, 3);
        EXPECT_TRUE(same_bits(c.R, R)) << c.name;
        EXPECT_TRUE(same_bits(c.P, f.node("P" + n))) << c.name;
        EXPECT_TRUE(same_bits(c.sP, sP)) << c.name;
        cv::Mat iR;
        ASSERT_GT(cv::invert(sP * R, iR, cv::DECOMP_SVD), 0) << c.name;
        for (int i = 0; i < 9; ++i) {
            const double x = iR.at<double>(i / 3, i % 3);
            // Not written back: the matrix keeps the inverse, the table its truncation.
            EXPECT_NEAR(c.iR.at<double>(i / 3, i % 3), x, 1e-15) << c.name << " iR " << i;
            EXPECT_LE(c.ir_words[i].to_double(), x + 1e-15) << c.name << " iR word " << i;
            EXPECT_GT(c.ir_words[i].to_double(), x - STEP - 1e-15) << c.name << " iR word " << i;
        }
        // The maps rest on the quantised camera matrix and first five coefficients and on the
        // whole distortion row.
        cv::Mat map1, map2;
        cv::initUndistortRectifyMap(quantised(f.node("M" + n), 9), quantised(f.node("D" + n), 5), R,
                                    sP, cv::Size(1920, 1080), CV_16SC2, map1, map2);
        EXPECT_TRUE(same_bits(c.maps[0], map1)) << c.name;
        EXPECT_TRUE(same_bits(c.maps[1], map2)) << c.name;
        EXPECT_EQ(c.maps[0].size(), cv::Size(1920, 1080)) << c.name;
        EXPECT_EQ(c.maps[0].type(), CV_16SC2) << c.name;
    }
    // The same maps from the file's values as read would differ: the quantisation reaches them.
    cv::Mat map1, map2;
    cv::initUndistortRectifyMap(f.node("M2"), f.node("D2"), f.node("R2"),
                                f.node("P2").colRange(0, 3), cv::Size(1920, 1080), CV_16SC2, map1,
                                map2);
    EXPECT_FALSE(same_bits(s.rmap[1][0], map1) && same_bits(s.rmap[1][1], map2));
}

TEST_F(CalibrationLoad, MissingFilesChangeNothing)
{
    const std::string no_intrinsics = "Error: can not open \"/media/calib/intrinsics.yml\"\n";
    const std::string no_extrinsics = "Error: can not open \"/media/calib/extrinsics.yml\"\n";
    struct Case {
        const char* name;
        bool earlier_load;
        const char* present; // the one file written, or nullptr for none
        std::string message;
    } cases[] = {
        {"nothing stored, no earlier load", false, nullptr, no_intrinsics},
        {"only intrinsics, no earlier load", false, "intrinsics", no_extrinsics},
        {"nothing stored, earlier load", true, nullptr, no_intrinsics},
        {"only intrinsics, earlier load", true, "intrinsics", no_extrinsics},
        {"only extrinsics, earlier load", true, "extrinsics", no_intrinsics},
    };
    for (const Case& c : cases) {
        s = loop_state_t{};
        calib_files_t f;
        if (c.earlier_load) {
            write(f);
            load(true);
        }
        std::filesystem::remove(path("intrinsics"));
        std::filesystem::remove(path("extrinsics"));
        // Other numbers than the earlier load's, so that a partial take-over would show.
        f.node("M1").at<double>(0, 0) = 1500.5;
        f.node("D1").at<double>(0) = -0.3;
        f.node("P1").at<double>(0, 0) = 1500;
        if (c.present)
            write(c.present, std::string(c.present) == "intrinsics" ? f.intrinsics : f.extrinsics);
        const snapshot_t before = snapshot();
        EXPECT_EQ(load(false), c.message) << c.name;
        expect_unchanged(before, c.name);
    }
}

TEST_F(CalibrationLoad, MalformedFilesAreRefusedAndTheEarlierCalibrationStays)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* file;                           // "intrinsics" or "extrinsics"
        std::function<void(calib_files_t&)> change; // of valid files
        const char* text;                           // instead, the file's whole text
        std::string reason;
    };
    std::deque<std::string> texts; // the texts of rows made here, kept for the whole test
    const auto keep = [&texts](std::string text) {
        return texts.emplace_back(std::move(text)).c_str();
    };
    const std::string nine = "[1, 0, 0, 0, 1, 0, 0, 0, 1]";
    const std::string huge_m1 = matrix_text("M1", "65536", "65536", "d", "[1]");
    const std::string huge_d1 = std::string(YAML_START) + CAMERA_M1 + CAMERA_M2 +
                                matrix_text("D1", "1", "2147483647", "d", "[0]", "");
    std::string cr_only = yaml_of(calib_files_t{}.intrinsics);
    std::replace(cr_only.begin(), cr_only.end(), '\n', '\r');
    std::vector<Case> cases = {
        {"intrinsics", nullptr, "%YAML:1.0\n---\nM1: [1, 2\n", "the file cannot be parsed"},
        {"extrinsics", nullptr, "", "the file cannot be parsed"},
        {"intrinsics", nullptr, "%YAML:1.0\n---\nM1: 3\n", "node \"M1\" is not a matrix"},
        {"extrinsics", nullptr,
         "%YAML:1.0\n---\nR1: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [1, 0]\n",
         "node \"R1\" is not a matrix"},
        {"intrinsics", [](calib_files_t& f) { f.node("M2") = cv::Mat::eye(3, 4, CV_64F); }, nullptr,
         "\"M2\" must be a 3 x 3 matrix of doubles"},
        {"extrinsics", [](calib_files_t& f) { f.node("P2") = f.node("P2").colRange(0, 3).clone(); },
         nullptr, "\"P2\" must be a 3 x 4 matrix of doubles"},
        {"extrinsics", [](calib_files_t& f) { f.node("R1").convertTo(f.node("R1"), CV_32F); },
         nullptr, "\"R1\" must be a 3 x 3 matrix of doubles"},
        {"intrinsics", [](calib_files_t& f) { f.node("D1") = f.node("D1").colRange(0, 4).clone(); },
         nullptr, "\"D1\" must be a row or column of 5, 8, 12 or 14 doubles"},
        {"intrinsics", [](calib_files_t& f) { f.node("D2") = f.node("D2").rowRange(0, 6).clone(); },
         nullptr, "\"D2\" must be a row or column of 5, 8, 12 or 14 doubles"},
        {"intrinsics", [](calib_files_t& f) { f.node("D2") = f.node("D2").reshape(1, 2).clone(); },
         nullptr, "\"D2\" must be a row or column of 5, 8, 12 or 14 doubles"},
        {"intrinsics", [&](calib_files_t& f) { f.node("D1").at<double>(2) = nan; }, nullptr,
         "\"D1\" holds a value that is not finite"},
        {"extrinsics", [&](calib_files_t& f) { f.node("P1").at<double>(1, 3) = inf; }, nullptr,
         "\"P1\" holds a value that is not finite"},
        {"intrinsics", [&](calib_files_t& f) { f.node("M1").at<double>(2, 2) = -inf; }, nullptr,
         "\"M1\" holds a value that is not finite"},
        {"intrinsics", [](calib_files_t& f) { f.node("M2").at<double>(0, 0) = 2100.5; }, nullptr,
         "\"M2\" value 2100.5 is outside the fixed-point range"},
        {"intrinsics", [](calib_files_t& f) { f.node("D2").at<double>(4) = -2048.5; }, nullptr,
         "\"D2\" value -2048.5 is outside the fixed-point range"},
        {"extrinsics", [](calib_files_t& f) { f.node("P1") = cv::Mat::zeros(3, 4, CV_64F); },
         nullptr, "\"P1\" must be a rectified projection [f 0 cx tx; 0 f cy ty; 0 0 1 0] with f from "
                  "1 to below 2048"},
        {"extrinsics",
         [](calib_files_t& f) {
             f.node("R2") = cv::Mat::eye(3, 3, CV_64F);
             f.node("P2").at<double>(0, 2) = -2048 * 1380; // its inverse holds -cx / f = 2048
         },
         nullptr, "the inverse of sP2 x R2 value 2048 is outside the fixed-point range"},
        // Refused before the parser sees them.
        {"extrinsics", nullptr, "<?xml version=\"1.0\"?>\n<opencv_storage><R1>",
         "the file cannot be parsed"},
        {"extrinsics", nullptr, "{\"R1\": [[[[", "the file cannot be parsed"},
        // Nested files are parsed, and refused for what they hold.
        {"intrinsics", nullptr, "%YAML:1.0\n---\nM1: [[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]\n",
         "node \"M1\" is not a matrix"},
        {"intrinsics", nullptr, "%YAML:1.0\n---\nM1: {a: {a: {a: {a: {a: {a: {a: {a: {a: {a: "
         "{a: {a: {a: {a: {a: {a: {a: 1}}}}}}}}}}}}}}}}}\n", "node \"M1\" is not a matrix"},
        {"extrinsics", nullptr, "%YAML:1.0\n---\nR1: - - - - - - - - - - - - - - - - - 1\n",
         "node \"R1\" is not a matrix"},
        {"extrinsics", nullptr, "%YAML:1.0\n---\na: a: a: a: a: a: a: a: a: a: a: a: a: a: a: a: a: 1\n",
         "node \"R1\" is missing"},
        {"intrinsics", nullptr, "%YAML:1.0\n---\na:\n b:\n  c:\n   d:\n    e:\n     f:\n      g:\n"
         "       h:\n        i:\n         j:\n          k:\n           l:\n            m:\n"
         "             n:\n              o:\n               p:\n                q: 1\n",
         "node \"M1\" is missing"},
        {"intrinsics", nullptr, "%YAML:1.0\n---\na:\n\t\tb: 1\n", "the file cannot be parsed"},
        // Matrix headers are judged before anything is read from their data: a size the file
        // claims is never allocated.
        {"intrinsics", nullptr, keep(huge_m1), "\"M1\" must be a 3 x 3 matrix of doubles"},
        {"extrinsics", nullptr, keep(matrix_text("R1", "3", "65536", "d", "[1]")),
         "\"R1\" must be a 3 x 3 matrix of doubles"},
        {"extrinsics", nullptr, keep(matrix_text("R1", "-3", "-3", "d", "[]")),
         "\"R1\" must be a 3 x 3 matrix of doubles"},
        {"intrinsics", nullptr, keep(huge_d1),
         "\"D1\" must be a row or column of 5, 8, 12 or 14 doubles"},
        {"extrinsics", nullptr, keep(matrix_text("R1", "3", "3", "u", nine)),
         "\"R1\" must be a 3 x 3 matrix of doubles"},
        {"extrinsics", nullptr, keep(matrix_text("R1", "3", "3", "\"3d\"", nine)),
         "\"R1\" must be a 3 x 3 matrix of doubles"},
        {"extrinsics", nullptr, keep(matrix_text("R1", "3", "3", "d", "[1, 0, 0, 0, 1, 0, 0, 0]")),
         "node \"R1\" is not a matrix"},
        {"extrinsics", nullptr,
         keep(matrix_text("R1", "3", "3", "d", "[1, 0, 0, 0, 1, 0, 0, 0, 1, 0]")),
         "node \"R1\" is not a matrix"},
        {"extrinsics", nullptr,
         keep(matrix_text("R1", "3", "3", "d", "[1, 0, 0, 0, a, 0, 0, 0, 1]")),
         "node \"R1\" is not a matrix"},
        {"extrinsics", nullptr, keep(matrix_text("R1", "3.0", "3", "d", nine)),
         "node \"R1\" is not a matrix"},
        {"extrinsics", nullptr, keep(matrix_text("R1", "3", "3", "d", "1")),
         "node \"R1\" is not a matrix"},
        // Line ends of a single CR.
        {"intrinsics", nullptr, keep(cr_only), "the file cannot be parsed"},
        // Values that describe no camera or lens.
        {"intrinsics", [](calib_files_t& f) { f.node("M1") = cv::Mat::zeros(3, 3, CV_64F); },
         nullptr, "\"M1\" focal length 0 is not positive"},
        {"intrinsics", [](calib_files_t& f) { f.node("M2").at<double>(0, 0) = -1398.6; }, nullptr,
         "\"M2\" focal length -1398.6 is not positive"},
        {"intrinsics", [](calib_files_t& f) { f.node("M2").at<double>(1, 1) = 0; }, nullptr,
         "\"M2\" focal length 0 is not positive"},
        {"intrinsics", [](calib_files_t& f) { f.node("M1").at<double>(2, 0) = 0.001; }, nullptr,
         "\"M1\" last row must be 0 0 1"},
        {"intrinsics", [](calib_files_t& f) { f.node("M2").at<double>(2, 2) = 0.5; }, nullptr,
         "\"M2\" last row must be 0 0 1"},
        {"intrinsics", [](calib_files_t& f) { f.node("D1").at<double>(7) = 1e300; }, nullptr,
         "\"D1\" value 1e+300 is beyond any lens (at most 10000 either way)"},
        {"intrinsics", [](calib_files_t& f) { f.node("D2").at<double>(13) = -10000.5; }, nullptr,
         "\"D2\" value -10000.5 is beyond any lens (at most 10000 either way)"},
        // Numbers the parser would read as others (1382 and 3).
        {"intrinsics", nullptr,
         keep(matrix_text("M1", "3", "3", "d", "[4294968678, 0, 960, 0, 1400, 540, 0, 0, 1]")),
         "the number 4294968678 cannot be read as written"},
        {"intrinsics", nullptr,
         keep(matrix_text("M1", "4294967299", "3", "d", "[1400, 0, 960, 0, 1400, 540, 0, 0, 1]")),
         "the number 4294967299 cannot be read as written"},
        // Views that show nothing of their pictures: every view pixel from within a pixel of the
        // principal point; the principal point 1.5 focal lengths left of the picture.
        {"extrinsics",
         [](calib_files_t& f) { f.node("M1").at<double>(0, 0) = f.node("M1").at<double>(1, 1) = 1; },
         nullptr,
         "the rectified view of the left camera draws on 0% of the picture's area (at least 6% "
         "needed)"},
        {"extrinsics", [](calib_files_t& f) { f.node("M2").at<double>(0, 2) = -2048; }, nullptr,
         "the rectified view of the right camera takes 0% of its pixels from inside the picture "
         "(at least 6.5% needed)"},
    };
    // One byte over the size bound.
    const std::string too_big = "%YAML:1.0\n" + std::string(65536 + 1 - 10, ' ');
    cases.push_back({"intrinsics", nullptr, too_big.c_str(), "the file is larger than 65536 bytes"});
    for (const char* name : {"M1", "M2", "D1", "D2", "R1", "R2", "P1", "P2"}) {
        const bool intrinsic = name[0] == 'M' || name[0] == 'D';
        cases.push_back({intrinsic ? "intrinsics" : "extrinsics",
                         [name](calib_files_t& f) {
                             for (nodes_t* file : {&f.intrinsics, &f.extrinsics})
                                 for (auto it = file->begin(); it != file->end(); ++it)
                                     if (it->first == name) {
                                         file->erase(it);
                                         return;
                                     }
                         },
                         nullptr, std::string("node \"") + name + "\" is missing"});
    }

    write(calib_files_t{});
    load(true);
    const snapshot_t before = snapshot();
    for (const Case& c : cases) {
        calib_files_t f;
        if (c.change)
            c.change(f);
        write(f);
        if (c.text)
            std::ofstream(path(c.file)) << c.text;
        const std::string line = std::string("Error: invalid calibration in /media/calib/") +
                                 c.file + ".yml: " + c.reason;
        EXPECT_EQ(load(false), line + "\n");
        expect_unchanged(before, line);
    }
}

// Runs of every character the YAML parser treats specially, and of the forms it nests on,
// wherever a value can start, in files of exactly the size bound: the parser recurses on many of
// them once a byte, and none may overflow its stack. Each is refused with a reason (none holds a
// calibration), and the earlier calibration stays.
TEST_F(CalibrationLoad, NoTextAtTheSizeBoundOverflowsTheParser)
{
    const size_t bound = 65536;
    std::vector<std::string> units;
    for (const char c : std::string("-[]{}?:,!&*|>'\"#%@` \t\n\r"))
        units.push_back(std::string(1, c));
    for (const char* nesting : {"- ", "a: ", "{a: ", "[{a: ", "- a: ", "- -"})
        units.push_back(nesting);
    write(calib_files_t{});
    load(true);
    const snapshot_t before = snapshot();
    // Every place in the file read first; the second, read on the same stack, after its key.
    const std::vector<std::string> places[] = {{"M1: ", "", "- ", "M1: ["}, {"R1: "}};
    for (const char* file : {"intrinsics", "extrinsics"}) {
        const bool first = file[0] == 'i';
        const std::string node = first ? "\"M1\"" : "\"R1\"";
        write(calib_files_t{});
        for (const std::string& place : places[first ? 0 : 1]) {
            for (const std::string& unit : units) {
                std::string text = YAML_START + place;
                while (text.size() < bound)
                    text += unit;
                text.resize(bound);
                std::ofstream(path(file), std::ios::binary) << text;
                const std::string what = std::string(file) + ": " + place + "<" + unit + " ...>";
                const std::string prefix =
                    std::string("Error: invalid calibration in /media/calib/") + file + ".yml: ";
                const std::string out = load(false);
                const std::vector<std::string> refusals = {
                    prefix + "the file cannot be parsed\n",
                    prefix + "node " + node + " is missing\n",
                    prefix + "node " + node + " is not a matrix\n"};
                EXPECT_NE(std::find(refusals.begin(), refusals.end(), out), refusals.end())
                    << what << ": " << out;
                expect_unchanged(before, what);
            }
        }
    }
}

// Line ends of a carriage return and a line feed, as some editors write them, are read.
TEST_F(CalibrationLoad, LineEndsOfCarriageReturnAndLineFeedAreTaken)
{
    const calib_files_t f;
    for (const auto& [file, nodes] :
         {std::pair{"intrinsics", f.intrinsics}, {"extrinsics", f.extrinsics}}) {
        std::string text;
        for (const char c : yaml_of(nodes))
            text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        std::ofstream(path(file), std::ios::binary) << text;
    }
    EXPECT_EQ(load(true), "Stereo calibration parameters restored\n");
    EXPECT_TRUE(same_bits(s.P2, f.extrinsics[3].second));
}

// The lowest and the highest word, each in a principal point: the rectified principal point is put
// there too, and the camera has no distortion and no rotation, so that its view still shows its
// picture. (A lens coefficient at either end bends the view out of all shape: a calibration with
// one is refused by its view, see CalibrationFileEdges.)
TEST_F(CalibrationLoad, ValuesAtTheEdgesOfTheRangeAreTaken)
{
    calib_files_t f;
    const struct {
        const char* n;
        double cx;
    } cameras[] = {{"1", -2048.0}, {"2", 2048.0 - STEP}};
    for (const auto& c : cameras) {
        const std::string n = c.n;
        f.node("M" + n).at<double>(0, 2) = f.node("P" + n).at<double>(0, 2) = c.cx;
        f.node("D" + n) = 0.0;
        f.node("R" + n) = cv::Mat::eye(3, 3, CV_64F);
    }
    write(f);
    load(true);
    EXPECT_EQ(cameraMA_l_fix[2].raw(), INT32_MIN);
    EXPECT_EQ(cameraMA_r_fix[2].raw(), INT32_MAX);
}

} // namespace

// Two files belong together when both carry the same pair text, or neither carries one.
TEST_F(CalibrationLoad, FilesOfTwoCalibrationsAreNotTakenAsAPair)
{
    struct Case {
        const char* intrinsics_pair; // nullptr: no pair node
        const char* extrinsics_pair;
        bool taken;
    };
    const Case cases[] = {
        {"a1", "a1", true}, {nullptr, nullptr, true}, {"a1", "b2", false},
        {"a1", nullptr, false}, {nullptr, "b2", false},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.intrinsics_pair ? c.intrinsics_pair : "-") + " / " +
                                 (c.extrinsics_pair ? c.extrinsics_pair : "-");
        write(calib_files_t{});
        if (c.intrinsics_pair)
            std::ofstream(path("intrinsics"), std::ios::app) << "pair: \"" << c.intrinsics_pair << "\"\n";
        if (c.extrinsics_pair)
            std::ofstream(path("extrinsics"), std::ios::app) << "pair: \"" << c.extrinsics_pair << "\"\n";
        s.have_calibration = false;
        const std::string out = load(c.taken);
        EXPECT_EQ(out, c.taken ? "Stereo calibration parameters restored\n"
                               : "Error: invalid calibration in /media/calib/extrinsics.yml: the "
                                 "two calibration files do not belong together\n")
            << name;
        EXPECT_EQ(s.have_calibration, c.taken) << name;
    }
}
