// The pair count file at its bounds: 16 bytes are read, 17 are not; 70 pairs are a count, 71
// are not (that one is in main_loop_test). A count taken runs the calibration over its pairs,
// here all missing, so it ends with too few. A count file that cannot be opened is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "harness.h"

namespace {

TEST(PairCountEdges, TheFileAndTheCountAtTheirBounds)
{
    const std::string ran = "0 pairs have been successfully detected.\n";
    const struct {
        const char* name;
        std::string content;
        std::string printed;
    } cases[] = {
        {"16 bytes: 15 blanks, then 3", std::string(15, ' ') + "3", ran},
        {"17 bytes: 16 blanks, then 3", std::string(16, ' ') + "3",
         "Pair count \"" + std::string(16, ' ') +
             "...\" in /media/calib/info.txt is not a whole number from 0 to 70\n"},
        {"70", "70\n", ran},
    };
    for (const auto& c : cases) {
        const std::string media = fresh_dir("media");
        std::filesystem::create_directories(media + "/calib");
        std::ofstream(media + "/calib/info.txt", std::ios::binary) << c.content;
        const demo_run run = run_demo({{"x - exit\n", "1\n"}, {c.printed, "x\n"}},
                                      {{"VBOARD_MEDIA", media}});
        ASSERT_FALSE(run.timed_out) << c.name << "\n" << run.out;
        EXPECT_TRUE(contains(run.out, c.printed)) << c.name << "\n" << run.out;
        EXPECT_EQ(run.status, 0) << c.name;
    }
}

// A count file that is there but cannot be opened (a link to itself) is refused by name, and the
// calibration is not run.
TEST(PairCountEdges, AFileThatCannotBeOpenedIsRefused)
{
    const std::string media = fresh_dir("media");
    std::filesystem::create_directories(media + "/calib");
    std::filesystem::create_symlink("info.txt", media + "/calib/info.txt");
    const std::string printed = "The pair count file /media/calib/info.txt cannot be read\n";
    const demo_run run =
        run_demo({{"x - exit\n", "1\n"}, {printed, "x\n"}}, {{"VBOARD_MEDIA", media}});
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_TRUE(contains(run.out, printed)) << run.out;
    EXPECT_FALSE(contains(run.out, "pairs have been successfully detected")) << run.out;
    EXPECT_EQ(run.status, 0);
}

} // namespace
