// The board search in its own process answers exactly what the library's detector finds in the
// same picture, float for float.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "board_search_process.h"
#include "vboard/rig.h"

namespace {

const cv::Size BOARD(10, 7);
constexpr int LIBRARY_FLAGS = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;

// A clean 10 x 7-corner board with squares of `square` pixels on a camera view.
cv::Mat board_picture(int square)
{
    cv::Mat p(1080, 1920, CV_8UC1, cv::Scalar(200));
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 11; ++i)
            if ((i + j) % 2 == 0)
                p(cv::Rect(300 + i * square, 200 + j * square, square, square)).setTo(30);
    return p;
}

// The descriptors this process holds.
int open_descriptors()
{
    DIR* dir = opendir("/proc/self/fd");
    int count = 0;
    while (readdir(dir) != nullptr)
        ++count;
    closedir(dir);
    return count;
}

bool no_child_left()
{
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

bool same_bits(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

TEST(BoardSearch, AnswersTheLibrarysCornersBitForBit)
{
    const cv::Mat rig = vb_rig_render(VB_RIG_CYCLE_FRAMES / 3);
    const struct {
        const char* name;
        cv::Mat picture;
        int scale; // where the library finds the board: on the picture, or enlarged twice
    } cases[] = {
        {"a board of 60-pixel squares", board_picture(60), 1},
        {"the rig's left view", rig.colRange(0, VB_RIG_WIDTH).clone(), 1},
        {"the rig's right view", rig.colRange(VB_RIG_WIDTH, 2 * VB_RIG_WIDTH).clone(), 1},
        {"a board of 4-pixel squares", board_picture(4), 2},
    };
    for (const auto& c : cases) {
        std::vector<cv::Point2f> want;
        cv::Mat searched = c.picture;
        if (c.scale == 2) {
            std::vector<cv::Point2f> none;
            EXPECT_FALSE(cv::findChessboardCorners(c.picture, BOARD, none, LIBRARY_FLAGS))
                << c.name;
            cv::resize(c.picture, searched, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
        }
        ASSERT_TRUE(cv::findChessboardCorners(searched, BOARD, want, LIBRARY_FLAGS)) << c.name;
        for (cv::Point2f& corner : want)
            corner /= c.scale;

        const board_search_result got = search_board_apart(c.picture, BOARD);
        EXPECT_EQ(got.outcome, board_search_outcome::found) << c.name;
        EXPECT_TRUE(same_bits(got.corners, want)) << c.name;
    }
}

TEST(BoardSearch, SaysWhenThereIsNoBoard)
{
    const board_search_result got =
        search_board_apart(cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(90)), BOARD);
    EXPECT_EQ(got.outcome, board_search_outcome::not_found);
}

// A picture wider than the program takes (8192 pixels) is refused as soon as it has read the
// request's head: it ends while it is being sent the pixels. Its rows are longer than the socket
// holds, so the send under way returns short and the next one meets the closed end, which must
// cost this process neither its life (SIGPIPE) nor a descriptor, and leave no child behind.
TEST(BoardSearch, AProgramThatEndsEarlyIsNoAnswerAndLeavesNothingBehind)
{
    const int before = open_descriptors();
    const board_search_result refused =
        search_board_apart(cv::Mat(1000, 200000, CV_8UC1, cv::Scalar(90)), BOARD);
    EXPECT_EQ(refused.outcome, board_search_outcome::no_answer);
    EXPECT_TRUE(refused.corners.empty());
    EXPECT_TRUE(no_child_left());
    EXPECT_EQ(open_descriptors(), before);

    const board_search_result found = search_board_apart(board_picture(60), BOARD);
    EXPECT_EQ(found.outcome, board_search_outcome::found);
    EXPECT_TRUE(no_child_left());
    EXPECT_EQ(open_descriptors(), before);
}

} // namespace
