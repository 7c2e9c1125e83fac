// The bounds of the virtual board's settings: a pairs: source of 32 pairs passes the bound on
// pairs, one of 33 does not; a bad-setting line quotes a value of 4096 characters whole and cuts
// one of 4097.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_dir.h"
#include "vboard/picture_files.h"
#include "vboard/settings.h"

namespace {

// PAIRS pairs of files that are no pictures: a source that passes the bound on pairs then fails
// on its first file, so the bound is judged without a picture loaded.
TEST(SourceSettingEdges, ThirtyTwoPairsPassTheBoundThirtyThreeDoNot)
{
    for (const int pairs : {32, 33}) {
        const std::string dir = test_dir("pairs" + std::to_string(pairs));
        for (int k = 0; k < pairs; ++k)
            for (const char* side : {"left", "right"})
                std::ofstream(dir + "/" + side + (k < 10 ? "0" : "") + std::to_string(k) + ".png")
                    << "not a picture\n";
        std::vector<cv::Mat> pictures;
        std::string error;
        EXPECT_FALSE(vb_load_pairs(dir, &pictures, &error));
        EXPECT_EQ(error, pairs == 32 ? "cannot read the picture " + dir + "/left00.png"
                                     : "the directory " + dir +
                                           " holds 33 pairs; a pairs: source shows at most 32");
    }
}

TEST(SourceSettingEdges, AValueOf4096CharactersIsQuotedWhole)
{
    const std::string at_bound(4096, 'v');
    EXPECT_EQ(vb_setting_shown(at_bound), at_bound);
    EXPECT_EQ(vb_setting_shown(at_bound + "w"), at_bound + "...");
}

} // namespace
