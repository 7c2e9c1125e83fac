// The pictures the HDMI source sends: the rig, image pairs from a directory, one side-by-side
// file, and the refusal of files that cannot be sent. Pictures enter as limited-range BT.709
// YCbCr, as an HDMI source of this mode sends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "hostile_pictures.h"
#include "huge_png_header.h"
#include "vboard/input_picture.h"
#include "vboard/rig.h"
#include "test_dir.h"

namespace {

// A line holds 3840 pixels of two bytes each, 7680 bytes; the stride of 8192 leaves 512 bytes
// after each line that a draw must not touch.
constexpr uint32_t LINE = 7680, LINES = 1080;
constexpr size_t STRIDE = 8192;

// Writes IMG as a PNG at compression level 1; a failed write is a fatal failure recorded for the
// calling test.
void write(const std::string& path, const cv::Mat& img)
{
    ASSERT_TRUE(cv::imwrite(path, img, {cv::IMWRITE_PNG_COMPRESSION, 1})) << path;
}

// Every setting but the source keeps its default; on refusal the reason is left in *error and
// false is returned.
bool open_source(const std::string& source, std::string* error)
{
    vb_settings s;
    s.source = source;
    return vb_input_picture_open(s, error);
}

std::vector<uint8_t> draw(uint64_t frame, uint32_t line = LINE, uint32_t lines = LINES,
                          size_t stride = STRIDE)
{
    // The store starts as 0xEE in every byte, so bytes the draw leaves alone can be found
    // afterwards.
    std::vector<uint8_t> store(stride * lines, 0xEE);
    vb_input_picture_draw(store.data(), line, lines, stride, frame);
    return store;
}

uint8_t luma(const std::vector<uint8_t>& store, int x, int y, size_t stride = STRIDE)
{
    // Pixel x of row y starts at y·stride + 2x, its luma first: pixel 3 of row 1 is byte 8192 + 6.
    return store[y * stride + 2 * x];
}

uint8_t chroma(const std::vector<uint8_t>& store, int x, int y, size_t stride = STRIDE)
{
    // The byte after a pixel's luma carries chroma; the pairs test reads Cb at even x (100) and Cr
    // at odd x (101).
    return store[y * stride + 2 * x + 1];
}

// Limited-range luma of a grey level: black 16, white 235.
int grey_luma(int g)
{
    // Grey 128: 16 + 219·128/255 = 125.93, rounded to 126.
    return static_cast<int>(std::lround(16 + 219.0 * g / 255));
}

class InputPictureTest : public ::testing::Test {
protected:
    // Back to the default source for the tests that follow.
    void TearDown() override
    {
        std::string error;
        // Any test may leave a pairs:, sbs: or none source open; reopening the rig keeps the next
        // test from inheriting it.
        EXPECT_TRUE(open_source("rig", &error)) << error;
    }
};

TEST_F(InputPictureTest, RigSendsItsGreyPictureOfTheFrame)
{
    std::string error;
    ASSERT_TRUE(open_source("rig", &error)) << error;
    const std::vector<uint8_t> store = draw(42);
    const cv::Mat want = vb_rig_render(42);
    // Every 7th row and 13th column covers both halves of the 3840-wide picture without checking
    // all its pixels.
    for (int y = 0; y < 1080; y += 7)
        for (int x = 0; x < 3840; x += 13) {
            ASSERT_EQ(luma(store, x, y), grey_luma(want.at<uint8_t>(y, x))) << x << "," << y;
            ASSERT_EQ(chroma(store, x, y), 128) << x << "," << y;
        }
    // Byte 8191 of row 0 lies past the 7680 bytes of the line.
    EXPECT_EQ(store[STRIDE - 1], 0xEE) << "beyond the line";
}

TEST_F(InputPictureTest, StoresOfOtherSizesAreCroppedOrPaddedWithBlack)
{
    std::string error;
    ASSERT_TRUE(open_source("rig", &error)) << error;
    const cv::Mat want = vb_rig_render(3);
    const size_t stride = 9000;
    // Stride 9000, 8001 bytes a line and 1090 lines: columns 3840 to 3999 and rows 1080 to 1089
    // lie outside the picture, and byte 8000 is a lone luma byte after 4000 whole pixels.
    const std::vector<uint8_t> big = draw(3, 8001, 1090, stride);
    EXPECT_EQ(luma(big, 3839, 1079, stride), grey_luma(want.at<uint8_t>(1079, 3839)));
    // Black beyond the picture: luma 16, chroma 128.
    for (int x : {3840, 3999})
        EXPECT_EQ(luma(big, x, 0, stride), 16) << x;
    EXPECT_EQ(chroma(big, 3840, 0, stride), 128);
    EXPECT_EQ(luma(big, 0, 1080, stride), 16);
    EXPECT_EQ(chroma(big, 0, 1085, stride), 128);
    EXPECT_EQ(big[1089 * stride + 8000], 16) << "trailing luma byte";
    EXPECT_EQ(big[1089 * stride + 8001], 0xEE);

    // 64 bytes a line and 4 lines crop the picture to its top-left 32 × 4 pixels; byte 64 of row 3
    // is past the line.
    const std::vector<uint8_t> small = draw(3, 64, 4, 128);
    EXPECT_EQ(luma(small, 31, 3, 128), grey_luma(want.at<uint8_t>(3, 31)));
    EXPECT_EQ(small[3 * 128 + 64], 0xEE);
}

TEST_F(InputPictureTest, NoneDrawsNothing)
{
    std::string error;
    ASSERT_TRUE(open_source("none", &error)) << error;
    const std::vector<uint8_t> store = draw(1, 64, 4, 128);
    // All 512 bytes of the 128 × 4 store still hold 0xEE: the none source writes no padding
    // either.
    EXPECT_EQ(std::count(store.begin(), store.end(), 0xEE), 512);
}

TEST_F(InputPictureTest, PairsAreSentInNameOrderOnePairPerFrame)
{
    const std::string dir = test_dir("pairs");
    // Grey pictures of one level each; the second pair's left one in colour.
    write(dir + "/left01.png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(30)));
    write(dir + "/right01.png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(40)));
    write(dir + "/left02.png", cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(200, 50, 20)));
    write(dir + "/right02.png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(60)));
    // notes.png matches neither left* nor right*, so it must not be taken as a picture of a pair.
    write(dir + "/notes.png", cv::Mat(10, 10, CV_8UC1, cv::Scalar(0)));
    std::string error;
    ASSERT_TRUE(open_source("pairs:" + dir, &error)) << error;

    // Grey 30, 40, 60: luma 42, 50, 68. Blue 200, green 50, red 20 through the BT.709 matrix:
    // Y 62.76, Cb 196.90, Cr 108.78.
    struct Case {
        uint64_t frame;
        uint8_t left, right, left_cb, left_cr;
    } cases[] = {{0, 42, 50, 128, 128},
                 {1, 63, 68, 197, 109},
                 {2, 42, 50, 128, 128},
                 {7, 63, 68, 197, 109}};
    // With two pairs the expected pictures follow the frame number's parity: frames 0 and 2 show
    // the first pair, 1 and 7 the second.
    for (const Case& c : cases) {
        const std::vector<uint8_t> store = draw(c.frame);
        EXPECT_EQ(luma(store, 0, 0), c.left) << c.frame;
        EXPECT_EQ(luma(store, 1919, 1079), c.left) << c.frame;
        EXPECT_EQ(chroma(store, 100, 500), c.left_cb) << c.frame;
        EXPECT_EQ(chroma(store, 101, 500), c.left_cr) << c.frame;
        EXPECT_EQ(luma(store, 1920, 0), c.right) << c.frame;
        EXPECT_EQ(luma(store, 3839, 1079), c.right) << c.frame;
        // Column 3000 lies in the right, grey picture, so its chroma is neutral 128.
        EXPECT_EQ(chroma(store, 3000, 9), 128) << c.frame;
    }
}

TEST_F(InputPictureTest, SideBySideFileIsSentEveryFrame)
{
    const std::string file = test_dir("sbs") + "/sbs.png";
    cv::Mat img(1080, 3840, CV_8UC1);
    cv::randu(img, 0, 256);
    write(file, img);
    std::string error;
    ASSERT_TRUE(open_source("sbs:" + file, &error)) << error;
    // An sbs: source holds one picture, so frames 0, 1 and 99 must all show it.
    for (uint64_t frame : {0, 1, 99}) {
        const std::vector<uint8_t> store = draw(frame);
        for (int y = 0; y < 1080; y += 11)
            for (int x = 0; x < 3840; x += 17)
                ASSERT_EQ(luma(store, x, y), grey_luma(img.at<uint8_t>(y, x))) << x << "," << y;
    }
}

// Limited range: black and white at 16 and 235, every step of grey on its own luma; a pair's
// chroma is that of its mean colour.
TEST_F(InputPictureTest, FilesAreSentAsLimitedRangeBt709)
{
    const std::string file = test_dir("levels") + "/sbs.png";
    // Grey levels at the picture's left; from column 2000 pure blue and pure red pixel pairs.
    const int levels[][2] = {{0, 16},   {1, 17},    {16, 30},   {32, 43},  {128, 126},
                             {235, 218}, {254, 234}, {255, 235}};
    cv::Mat img(1080, 3840, CV_8UC3, cv::Scalar::all(0));
    // Each level fills columns 2k and 2k+1, so both members of a chroma pair share one grey and
    // their chroma stays 128; level 16 gives 16 + 219·16/255 = 29.74, luma 30.
    for (int k = 0; k < 8; ++k)
        img.colRange(2 * k, 2 * k + 2).setTo(cv::Scalar::all(levels[k][0]));
    // x steps by 2 from the even column 2000 to 3838, so each blue column starts a chroma pair and
    // x + 1 reaches at most 3839.
    for (int x = 2000; x < 3840; x += 2) {
        img.col(x).setTo(cv::Scalar(255, 0, 0));
        img.col(x + 1).setTo(cv::Scalar(0, 0, 255));
    }
    write(file, img);
    std::string error;
    ASSERT_TRUE(open_source("sbs:" + file, &error)) << error;
    const std::vector<uint8_t> store = draw(0);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(luma(store, 2 * k, 500), levels[k][1]) << "grey " << levels[k][0];
        EXPECT_EQ(luma(store, 2 * k + 1, 500), levels[k][1]) << "grey " << levels[k][0];
        EXPECT_EQ(chroma(store, 2 * k, 500), 128) << "grey " << levels[k][0];
        EXPECT_EQ(chroma(store, 2 * k + 1, 500), 128) << "grey " << levels[k][0];
    }
    // Blue: Y 31.81; red: Y 62.56; their mean: Cb 171.17, Cr 178.87.
    EXPECT_EQ(luma(store, 3000, 7), 32);
    EXPECT_EQ(luma(store, 3001, 7), 63);
    // Column 3000 carries the pair's Cb, column 3001 its Cr.
    EXPECT_EQ(chroma(store, 3000, 7), 171);
    EXPECT_EQ(chroma(store, 3001, 7), 179);
}

TEST_F(InputPictureTest, FilesThatCannotBeSentAreRefusedByName)
{
    const std::string base = test_dir("refused");
    const std::string empty = test_dir("refused/empty");
    const std::string small = test_dir("refused/small");
    // The small directory's right picture is 640 × 480 and in colour; only its size is named in
    // the refusal.
    write(small + "/left00.png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(1)));
    write(small + "/right00.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar(1)));
    const std::string uneven = test_dir("refused/uneven");
    // Two left pictures and one right one: the counts differ.
    write(uneven + "/left00.png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(1)));
    write(uneven + "/left01.png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(1)));
    write(uneven + "/right00.png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(1)));
    // A picture 1920 wide is too narrow for an sbs: source, which needs 3840 columns.
    write(base + "/half.png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(1)));
    // Judged from the header: decoding these would exceed the library's pixel limit.
    ASSERT_TRUE(write_bytes(base + "/huge.png", huge_png_header_bytes()));
    const std::string huge = test_dir("refused/huge");
    // A huge left picture next to a right one of the right size: the refusal names the left one.
    ASSERT_TRUE(write_bytes(huge + "/left00.png", huge_png_header_bytes()));
    write(huge + "/right00.png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(1)));
    // A text under a .png name cannot be decoded, giving the same message as a missing file.
    ASSERT_TRUE(write_bytes(base + "/text.png", "not a picture\n"));
    unlink((base + "/fifo.png").c_str()); // the folder may hold an earlier run's files
    // Opening a pipe for reading would wait for a writer; the expected message refuses it by its
    // type instead.
    ASSERT_EQ(mkfifo((base + "/fifo.png").c_str(), 0600), 0);
    const std::string bombs = test_dir("refused/bombs");
    // The expected message names only left00.png, the first picture in name order.
    ASSERT_TRUE(write_bytes(bombs + "/left00.png", png_with_endless_chunk()));
    ASSERT_TRUE(write_bytes(bombs + "/right00.png", png_inflating_to_rows(20 * 1080)));
    // Links to the same two pictures are enough to pass the bound on pairs.
    const std::string many = test_dir("refused/many");
    write(many + "/left.png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(1)));
    write(many + "/right.png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(1)));
    // k runs 0 to 32, 33 links a side; left.png and right.png themselves also match left* and
    // right*, so the directory holds 34 pairs, two above the bound of 32.
    for (int k = 0; k < 33; ++k) {
        // Two-digit numbers keep the links in numeric order when sorted by name: left09 before
        // left10.
        const std::string n = (k < 10 ? "0" : "") + std::to_string(k);
        for (const std::string side : {"left", "right"}) {
            const std::string link = many + "/" + side + n + ".png";
            // symlink fails when the name exists, so a link from an earlier run is removed first.
            unlink(link.c_str());
            ASSERT_EQ(symlink((many + "/" + side + ".png").c_str(), link.c_str()), 0);
        }
    }

    struct Case {
        std::string source, message;
    } cases[] = {
        {"pairs:" + base + "/missing",
         "VBOARD_SOURCE=pairs:" + base + "/missing: cannot open the directory " + base + "/missing"},
        {"pairs:" + empty, "VBOARD_SOURCE=pairs:" + empty + ": the directory " + empty +
                               " holds 0 left* and 0 right* pictures; it needs at least one "
                               "pair, as many left as right"},
        {"pairs:" + uneven, "VBOARD_SOURCE=pairs:" + uneven + ": the directory " + uneven +
                                " holds 2 left* and 1 right* pictures; it needs at least one "
                                "pair, as many left as right"},
        {"pairs:" + small, "VBOARD_SOURCE=pairs:" + small + ": the picture " + small +
                               "/right00.png is 640 x 480, not 1920 x 1080"},
        {"sbs:" + base + "/half.png", "VBOARD_SOURCE=sbs:" + base + "/half.png: the picture " +
                                          base + "/half.png is 1920 x 1080, not 3840 x 1080"},
        {"sbs:" + base + "/none.png",
         "VBOARD_SOURCE=sbs:" + base + "/none.png: cannot read the picture " + base + "/none.png"},
        {"sbs:" + base + "/huge.png", "VBOARD_SOURCE=sbs:" + base + "/huge.png: the picture " +
                                          base + "/huge.png is 60000 x 60000, not 3840 x 1080"},
        {"pairs:" + huge, "VBOARD_SOURCE=pairs:" + huge + ": the picture " + huge +
                              "/left00.png is 60000 x 60000, not 1920 x 1080"},
        {"sbs:" + base + "/text.png",
         "VBOARD_SOURCE=sbs:" + base + "/text.png: cannot read the picture " + base + "/text.png"},
        {"sbs:" + base + "/fifo.png", "VBOARD_SOURCE=sbs:" + base + "/fifo.png: the picture " +
                                          base + "/fifo.png is not a regular file"},
        {"pairs:" + bombs, "VBOARD_SOURCE=pairs:" + bombs + ": cannot read the picture " + bombs +
                               "/left00.png"},
        {"pairs:" + many, "VBOARD_SOURCE=pairs:" + many + ": the directory " + many +
                              " holds 34 pairs; a pairs: source shows at most 32"},
    };
    // Each source must be refused, with a message of VBOARD_SOURCE=, the source, a colon and the
    // reason.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(open_source(c.source, &error)) << c.source;
        EXPECT_EQ(error, c.message);
    }
}

} // namespace
