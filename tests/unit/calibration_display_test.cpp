// Grey display into a frame store, the grey split of a store, the library version line, and the
// notices of the stereo-vision operations that are not there yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration.h"
#include "ctrl_thread.h"

namespace {

// Bytes per store line, i.e. 4096 two-byte pixel words: a 3840-pixel image fills 7680 of them and
// leaves the last 512 untouched.
constexpr size_t STEP = 8192;
constexpr size_t LINES = 1080;

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// An ordinary buffer standing for one frame store, every byte 0xA5 so that writes show.
struct Store {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(STEP * LINES, 0xA5);
    unsigned short* at(size_t pixel)
    {
        return reinterpret_cast<unsigned short*>(bytes.data()) + pixel;
    }
};

// A grey image whose value varies with row and column, so misplaced pixels show.
cv::Mat pattern(int rows, int cols)
{
    cv::Mat img(rows, cols, CV_8UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            img.at<uint8_t>(r, c) = static_cast<uint8_t>(r * 7 + c * 3);
    return img;
}

// The store holds img from byte `first_byte` of each line on (luma from img, chroma 128) and
// 0xA5 everywhere else.
void expect_shown(const Store& s, const cv::Mat& img, size_t first_byte)
{
    // Every mismatch is counted, but only the first five are reported, so a wholly wrong store
    // does not flood the log.
    size_t wrong = 0;
    for (size_t r = 0; r < LINES; ++r)
        for (size_t b = 0; b < STEP; ++b) {
            // When b is below first_byte this wraps around, but `inside` tests b >= first_byte, so
            // such a col is never used.
            const size_t col = (b - first_byte) / 2;
            const bool inside = static_cast<int>(r) < img.rows && b >= first_byte &&
                                static_cast<int>(col) < img.cols;
            uint8_t want = 0xA5;
            // Even bytes hold luma and odd bytes chroma: with first_byte 3840, byte 3843 is column
            // 1's chroma and must be 128.
            if (inside)
                want = (b - first_byte) % 2
                           ? 128
                           : img.at<uint8_t>(static_cast<int>(r), static_cast<int>(col));
            if (s.bytes[r * STEP + b] != want && wrong++ < 5)
                ADD_FAILURE() << "line " << r << " byte " << b << ": " << int(s.bytes[r * STEP + b])
                              << " instead of " << int(want);
        }
    EXPECT_EQ(wrong, 0u);
}

// A full-size image at the origin and at the right half, a quarter-size one, a double-width one
// filling all 3840 pixels, and a single pixel.
TEST(ImshowFb, WritesTheRectangleAndNothingElse)
{
    struct Case {
        int rows, cols;
        size_t pixel; // target pixel word
    } cases[] = {
        {1080, 1920, 0}, {1080, 1920, 1920}, {270, 480, 1920}, {1080, 3840, 0}, {1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << " at " << c.pixel);
        Store s;
        cv::Mat img = pattern(c.rows, c.cols);
        imshow_fb(img, s.at(c.pixel));
        expect_shown(s, img, c.pixel * 2);
    }
}

TEST(ImshowFb, ShowsAViewWithItsOwnStep)
{
    Store s;
    cv::Mat big = pattern(400, 600);
    // The view's rows are 600 bytes apart, not 300, so comparing with its packed clone shows each
    // row is read at the source's own step.
    cv::Mat view = big(cv::Rect(100, 50, 300, 200));
    imshow_fb(view, s.at(0));
    expect_shown(s, view.clone(), 0);
}

// The store must stay all 0xA5, so every check runs before any write. The 2000-row 16-bit case
// reports the type, and the 1081 x 3841 case reports the rows, which fixes the order of the
// checks.
TEST(ImshowFb, RefusesImagesBeyondTheLimitsAndLeavesTheStore)
{
    struct Case {
        int rows, cols, type;
        const char* text;
    } cases[] = {
        {1081, 10, CV_8UC1, "imgY.rows <= NUMROWS"},
        {10, 3841, CV_8UC1, "imgY.cols <= NUMCOLS"},
        {10, 10, CV_16UC1, "imgY.type() == CV_8UC1"},
        {10, 10, CV_8UC3, "imgY.type() == CV_8UC1"},
        {2000, 10, CV_16UC1, "imgY.type() == CV_8UC1"}, // the type is checked first
        {1081, 3841, CV_8UC1, "imgY.rows <= NUMROWS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Store s;
        cv::Mat img(c.rows, c.cols, c.type, cv::Scalar::all(7));
        try {
            imshow_fb(img, s.at(0));
            ADD_FAILURE() << "not refused";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.err, c.text);
            EXPECT_EQ(e.func, "imshow_fb");
        }
        EXPECT_EQ(s.bytes, std::vector<uint8_t>(STEP * LINES, 0xA5));
    }
}

TEST(GreySplit, ViewsHoldTheLumaOfEachHalf)
{
    Store s;
    for (size_t r = 0; r < LINES; ++r)
        for (size_t c = 0; c < 3840; ++c) {
            // Luma wraps modulo 256, and odd bytes get 0xEE, a chroma value no view may contain.
            s.bytes[r * STEP + 2 * c] = static_cast<uint8_t>(r * 5 + c);
            s.bytes[r * STEP + 2 * c + 1] = 0xEE; // chroma must never reach the views
        }
    const std::vector<uint8_t> before = s.bytes;
    grey_split_t g = grey_split(reinterpret_cast<UINTPTR>(s.bytes.data()));

    // inY is one packed 3840 x 1080 luma image. The two views share its memory with a 3840-byte
    // step, and the right view starts 1920 bytes in.
    ASSERT_EQ(g.inY.size(), cv::Size(3840, 1080));
    EXPECT_TRUE(g.inY.isContinuous());
    for (const cv::Mat* v : {&g.l_img, &g.r_img}) {
        EXPECT_EQ(v->size(), cv::Size(1920, 1080));
        EXPECT_EQ(v->type(), CV_8UC1);
        EXPECT_EQ(v->step[0], 3840u);
    }
    EXPECT_EQ(g.l_img.data, g.inY.data);
    EXPECT_EQ(g.r_img.data, g.inY.data + 1920);
    size_t wrong = 0;
    for (int r = 0; r < 1080; ++r)
        for (int c = 0; c < 1920; ++c) {
            wrong += g.l_img.at<uint8_t>(r, c) != static_cast<uint8_t>(r * 5 + c);
            // For r = 1 and c = 0 the right view must hold 1925 mod 256 = 133.
            wrong += g.r_img.at<uint8_t>(r, c) != static_cast<uint8_t>(r * 5 + c + 1920);
        }
    EXPECT_EQ(wrong, 0u);

    // The write shows up through inY, so the views alias it, while the store stays unchanged, so
    // inY is a separate copy of the luma.
    g.l_img.setTo(0); // writes reach inY, never the store
    EXPECT_EQ(g.inY.at<uint8_t>(3, 4), 0);
    EXPECT_EQ(s.bytes, before);
}

TEST(OpencvVersion, PrintsTheHeadersVersionOnOneLine)
{
    // The expected line is built from the OpenCV header's version macros, so it follows whichever
    // headers the test is built against.
    const std::string want = std::string("OpenCV version (version - major.minor.subminor) : ") +
                             CV_VERSION + " = " + std::to_string(CV_MAJOR_VERSION) + "." +
                             std::to_string(CV_MINOR_VERSION) + "." +
                             std::to_string(CV_SUBMINOR_VERSION) + "\n";
    CaptureStdout();
    print_opencv_version();
    EXPECT_EQ(GetCapturedStdout(), want);
}

} // namespace
