// The bounds of a calibration file, each at the bound (taken) and just past it (refused): the
// file's size, the YAML header's place, the range of the table words and of the lens
// coefficients past the fifth.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "board_fixture.h"
#include "calibration_load.h"
#include "main.h"
#include "runtime/hw_runtime.h"
#include "test_dir.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

const std::string RESTORED = "Stereo calibration parameters restored\n";
const double STEP = std::ldexp(1.0, -20); // one step of a table word

// A valid calibration, distortion as a row of 8 and a column of 14.
struct calibration_t {
    cv::Mat M1 = (cv::Mat_<double>(3, 3) << 1400, 0, 960, 0, 1400, 540, 0, 0, 1);
    cv::Mat M2 = M1.clone();
    cv::Mat D1 = (cv::Mat_<double>(1, 8) << -0.1, 0.05, 0.001, -0.002, 0.01, 0.02, -0.01, 0.005);
    cv::Mat D2 = cv::Mat::zeros(14, 1, CV_64F);
    cv::Mat R1 = cv::Mat::eye(3, 3, CV_64F), R2 = cv::Mat::eye(3, 3, CV_64F);
    cv::Mat P1 = (cv::Mat_<double>(3, 4) << 1380, 0, 950, 0, 0, 1380, 540, 0, 0, 0, 1, 0);
    cv::Mat P2 = (cv::Mat_<double>(3, 4) << 1380, 0, 950, -82800, 0, 1380, 540, 0, 0, 0, 1, 0);

    std::string text(const char* format, std::vector<std::pair<const char*, cv::Mat>> nodes) const
    {
        cv::FileStorage fs(format, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        for (const auto& [name, m] : nodes)
            fs << name << m;
        return fs.releaseAndGetString();
    }
    std::string intrinsics(const char* format = ".yml") const
    {
        return text(format, {{"M1", M1}, {"D1", D1}, {"M2", M2}, {"D2", D2}});
    }
    std::string extrinsics() const { return text(".yml", {{"R1", R1}, {"R2", R2}, {"P1", P1}, {"P2", P2}}); }
};

class CalibrationFileEdges : public ::testing::Test {
protected:
    void SetUp() override
    {
        calib = open_board_with_calib_dir();
        for (ap_fixed<32, 12>** table : {&cameraMA_l_fix, &cameraMA_r_fix, &irA_l_fix, &irA_r_fix,
                                         &distC_l_fix, &distC_r_fix}) {
            *table = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(4 * 9));
            ASSERT_NE(*table, nullptr);
        }
    }

    // Stores the two texts and loads them as "r" does; what the load printed.
    std::string load(const std::string& intrinsics, const std::string& extrinsics)
    {
        std::ofstream(calib + "/intrinsics.yml", std::ios::binary) << intrinsics;
        std::ofstream(calib + "/extrinsics.yml", std::ios::binary) << extrinsics;
        loop_state_t s;
        CaptureStdout();
        load_calibration(s);
        return GetCapturedStdout();
    }

    std::string calib;
};

const std::string REFUSED = "Error: invalid calibration in /media/calib/intrinsics.yml: ";

// TEXT padded to SIZE bytes with a comment line, or with blank lines.
std::string padded(const std::string& text, size_t size, bool comment)
{
    if (!comment)
        return text + std::string(size - text.size(), '\n');
    return text + "#" + std::string(size - text.size() - 2, 'c') + "\n";
}

TEST_F(CalibrationFileEdges, AFileOfExactlyTheSizeBoundIsTakenOneByteMoreIsNot)
{
    const calibration_t c;
    const std::string too_large = REFUSED + "the file is larger than 65536 bytes\n";
    const struct {
        const char* name;
        bool comment;
        size_t size;
        std::string printed;
    } cases[] = {
        {"comment, 65536 bytes", true, 65536, RESTORED},
        {"comment, 65537 bytes", true, 65537, too_large},
        {"blank lines, 65536 bytes", false, 65536, RESTORED},
        {"blank lines, 65537 bytes", false, 65537, too_large},
    };
    for (const auto& k : cases)
        EXPECT_EQ(load(padded(c.intrinsics(), k.size, k.comment), c.extrinsics()), k.printed)
            << k.name;
}

TEST_F(CalibrationFileEdges, TheYamlHeaderIsTakenOnlyAtTheVeryStart)
{
    const calibration_t c;
    // An XML calibration the library reads, with the header in a comment after its declaration.
    std::string xml = c.intrinsics(".xml");
    xml.insert(xml.find('\n') + 1, "<!-- %YAML -->\n");
    const std::string not_parsed = REFUSED + "the file cannot be parsed\n";
    const struct {
        const char* name;
        std::string intrinsics;
        std::string printed;
    } cases[] = {
        {"at the start", c.intrinsics(), RESTORED},
        {"after a blank line", "\n" + c.intrinsics(), not_parsed},
        {"after a comment line", "# calibration\n" + c.intrinsics(), not_parsed},
        // The library refuses the two above itself; this one it would read.
        {"in a comment of an XML file", xml, not_parsed},
    };
    for (const auto& k : cases)
        EXPECT_EQ(load(k.intrinsics, c.extrinsics()), k.printed) << k.name;
}

// A line ends at a line feed, after a carriage return or not; a lone carriage return is refused
// wherever it stands, the very last byte included.
TEST_F(CalibrationFileEdges, ALoneCarriageReturnIsRefusedEvenAsTheLastByte)
{
    const calibration_t c;
    EXPECT_EQ(load(c.intrinsics() + "\r\n", c.extrinsics()), RESTORED);
    EXPECT_EQ(load(c.intrinsics() + "\r", c.extrinsics()), REFUSED + "the file cannot be parsed\n");
}

// The table words hold -2048 up to, not including, 2048; coefficients past the fifth are bound at
// 10000 either way, from the sixth (index 5) on. A coefficient at that bound passes it, and its
// camera's view, which it bends out of all shape, is refused then: the line says so, whatever
// share it gives.
TEST_F(CalibrationFileEdges, ValuesJustPastTheirBoundsAreRefused)
{
    const std::string beyond_lens = " is beyond any lens (at most 10000 either way)\n";
    const std::string outside_range = " is outside the fixed-point range\n";
    const std::string view_of = "Error: invalid calibration in /media/calib/extrinsics.yml: the "
                                "rectified view of the ";
    const struct {
        const char* name;
        std::function<void(calibration_t&)> change;
        std::string printed; // the whole line, or its start when the view refuses it
    } cases[] = {
        {"sixth coefficient of a row at 10000", [](calibration_t& c) { c.D1.at<double>(5) = 10000; },
         view_of + "left camera "},
        {"sixth coefficient of a row past 10000",
         [](calibration_t& c) { c.D1.at<double>(5) = 10000.5; },
         REFUSED + "\"D1\" value 10000.5" + beyond_lens},
        {"sixth coefficient of a column at -10000",
         [](calibration_t& c) { c.D2.at<double>(5) = -10000; }, view_of + "right camera "},
        {"sixth coefficient of a column past -10000",
         [](calibration_t& c) { c.D2.at<double>(5) = -10000.5; },
         REFUSED + "\"D2\" value -10000.5" + beyond_lens},
        {"a table word at 2048", [](calibration_t& c) { c.D1.at<double>(4) = 2048; },
         REFUSED + "\"D1\" value 2048" + outside_range},
        {"a table word one step below -2048",
         [](calibration_t& c) { c.D2.at<double>(0) = -2048 - STEP; },
         REFUSED + "\"D2\" value -2048.0000009536743" + outside_range},
        {"a camera element at 2048", [](calibration_t& c) { c.M2.at<double>(0, 2) = 2048; },
         REFUSED + "\"M2\" value 2048" + outside_range},
        // The rectified principal point there too, so that the view still shows the picture.
        {"a camera element just below 2048",
         [](calibration_t& c) { c.M2.at<double>(0, 2) = c.P2.at<double>(0, 2) = 2048 - STEP; },
         RESTORED},
    };
    for (const auto& k : cases) {
        calibration_t c;
        k.change(c);
        const std::string printed = load(c.intrinsics(), c.extrinsics());
        if (k.printed.compare(0, view_of.size(), view_of) == 0)
            EXPECT_EQ(printed.substr(0, k.printed.size()), k.printed) << k.name << ": " << printed;
        else
            EXPECT_EQ(printed, k.printed) << k.name;
    }
}

} // namespace
