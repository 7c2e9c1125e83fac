// The pair text that ties the two calibration files comes from the whole calibration: two
// calibrations that differ in any one node, of either file, have other pair texts; it is written
// whole, 16 hex digits.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <opencv2/core.hpp>

#include "calibration_texts.h"

namespace {

// The pair text both TEXTS carry; fails the test when they do not carry the same one.
std::string pair_text(const file_texts_t& texts)
{
    std::string pair[2];
    const std::string* files[2] = {&texts.intrinsics, &texts.extrinsics};
    for (int k = 0; k < 2; ++k) {
        const cv::FileStorage fs(*files[k], cv::FileStorage::READ | cv::FileStorage::MEMORY);
        EXPECT_TRUE(fs["pair"].isString());
        pair[k] = static_cast<std::string>(fs["pair"]);
    }
    EXPECT_EQ(pair[0], pair[1]);
    return pair[0];
}

TEST(CalibrationPairText, ACalibrationThatDiffersInAnyOneNodeHasAnotherPairText)
{
    const char* const names[] = {"M1", "D1", "M2", "D2", "R", "T", "R1", "R2", "P1", "P2", "Q"};
    cv::Mat nodes[11];
    for (int i = 0; i < 11; ++i)
        nodes[i] = cv::Mat::eye(3, 3, CV_64F) * (i + 1);
    const auto texts = [&names](const cv::Mat* m) {
        return pair_of({{names[0], &m[0]}, {names[1], &m[1]}, {names[2], &m[2]}, {names[3], &m[3]}},
                       {{names[4], &m[4]}, {names[5], &m[5]}, {names[6], &m[6]}, {names[7], &m[7]},
                        {names[8], &m[8]}, {names[9], &m[9]}, {names[10], &m[10]}});
    };
    const std::string pair = pair_text(texts(nodes));
    EXPECT_EQ(pair_text(texts(nodes)), pair) << "the same calibration again";
    for (int i = 0; i < 11; ++i) {
        cv::Mat other[11];
        for (int j = 0; j < 11; ++j)
            other[j] = nodes[j].clone();
        other[i].at<double>(1, 2) = 0.5;
        EXPECT_NE(pair_text(texts(other)), pair) << names[i];
    }
}

// The pair text is the 64-bit hash written as 16 lower-case hex digits, leading zeros too: over 64
// calibrations every text has all 16 digits, and no digit's place keeps one value throughout (a
// hash written without its leading zeros or cut short gives a shorter text, a hash of fewer bits
// leading places that stay zero).
TEST(CalibrationPairText, ThePairTextIsSixteenHexDigitsEachCarryingTheHash)
{
    constexpr int CALIBRATIONS = 64;
    std::set<char> digits_at[16];
    for (int i = 0; i < CALIBRATIONS; ++i) {
        const cv::Mat m = cv::Mat::eye(3, 3, CV_64F) * (i + 1);
        const std::string pair = pair_text(pair_of({{"M1", &m}}, {{"R1", &m}}));
        ASSERT_EQ(pair.size(), 16u) << pair;
        for (size_t k = 0; k < pair.size(); ++k) {
            EXPECT_NE(std::string("0123456789abcdef").find(pair[k]), std::string::npos) << pair;
            digits_at[k].insert(pair[k]);
        }
    }
    for (int k = 0; k < 16; ++k)
        EXPECT_GT(digits_at[k].size(), 1u) << "digit " << k;
}

} // namespace
