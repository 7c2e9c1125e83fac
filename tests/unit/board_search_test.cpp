// The board search in its own process answers exactly what the library's detector finds in the
// same picture, float for float; a search program that makes no progress is ended at its
// real-time bound, none outlives the system, and none gets the system's descriptors.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "board_picture.h"
#include "board_search_process.h"
#include "in_child.h"
#include "prctl_probe.h"
#include "resource_shortage.h"
#include "test_conditions.h"
#include "test_dir.h"
#include "vboard/rig.h"

namespace {

const cv::Size BOARD(10, 7);
constexpr int LIBRARY_FLAGS = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;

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

// Fills the gaps between the descriptors this process holds (with copies of its standard input),
// so that they are numbered from 0 on; their count, the lowest free number.
int pack_descriptors()
{
    int highest = -1;
    DIR* dir = opendir("/proc/self/fd");
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(dir))
            highest = std::max(highest, std::atoi(entry->d_name));
    closedir(dir);
    int fd;
    while ((fd = dup(STDIN_FILENO)) >= 0 && fd < highest) {
    }
    close(fd);
    return highest + 1;
}

bool no_child_left()
{
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

bool same_bits(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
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
        {"the rig's right view in place, its rows apart in memory",
         rig.colRange(VB_RIG_WIDTH, 2 * VB_RIG_WIDTH), 1},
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
    EXPECT_TRUE(got.corners.empty());
}

// An answer as a search program writes it: its frame's length, its status (0 no board, 1 found,
// 2 the library failed), its count of corners, then the corners, each as x, y floats.
std::string answer_bytes(int32_t status, const std::vector<cv::Point2f>& corners)
{
    const int32_t head[2] = {status, static_cast<int32_t>(corners.size())};
    std::string body(reinterpret_cast<const char*>(head), sizeof head);
    body.append(reinterpret_cast<const char*>(corners.data()), corners.size() * sizeof corners[0]);
    const uint32_t length = static_cast<uint32_t>(body.size());
    return std::string(reinterpret_cast<const char*>(&length), sizeof length) + body;
}

// The answer "no board" as printf writes it in a stand-in's script: its frame's length, 8, then
// eight zero bytes.
const std::string NO_BOARD_PRINTED = "\\010\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0";

// A stand-in program that reads the picture and answers the bytes of the file `answer`.
std::vector<std::string> answering(const std::string& answer)
{
    return {"/bin/sh", "-c", "cat >/dev/null; cat '" + answer + "'"};
}

// ANSWER with the length of its frame set to LENGTH.
std::string framed_as(uint32_t length, std::string answer)
{
    std::memcpy(&answer[0], &length, sizeof length);
    return answer;
}

// Stand-in programs answer what the search never can. Each such answer is no answer at all, its
// corners dropped: they would go on to the refinement, where a corner outside the picture or not
// a number at all brings the system down. The picture is 50 pixels wide and 40 high, so that a
// corner right of the 40th column is in it while one below the 40th row is not.
TEST(BoardSearch, TakesOnlyAnAnswerTheSearchCanGive)
{
    const cv::Mat picture(40, 50, CV_8UC1, cv::Scalar(90));
    std::vector<cv::Point2f> board; // every corner of the board, the last at the picture's end
    for (int y = 0; y < BOARD.height; ++y)
        for (int x = 0; x < BOARD.width; ++x)
            board.emplace_back(5.0f * x, 5.0f * y);
    board.back() = cv::Point2f(49.99f, 39.99f);
    const auto with = [&](float x, float y) {
        std::vector<cv::Point2f> corners = board;
        corners[17] = cv::Point2f(x, y);
        return corners;
    };
    std::vector<cv::Point2f> more = board;
    more.emplace_back(3.0f, 4.0f);
    const std::vector<cv::Point2f> none, one{{3.0f, 4.0f}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::string answer;
        board_search_outcome want;
    } cases[] = {
        {"found, every corner in the picture", answer_bytes(1, board), board_search_outcome::found},
        {"no board", answer_bytes(0, none), board_search_outcome::not_found},
        {"the library failed", answer_bytes(2, none), board_search_outcome::library_failed},
        {"found, x not a number", answer_bytes(1, with(nan, 3)), board_search_outcome::no_answer},
        {"found, y infinite", answer_bytes(1, with(3, inf)), board_search_outcome::no_answer},
        {"found, x 1e30", answer_bytes(1, with(1e30f, 3)), board_search_outcome::no_answer},
        {"found, y negative", answer_bytes(1, with(3, -0.5f)), board_search_outcome::no_answer},
        {"found, x at the width", answer_bytes(1, with(50, 3)), board_search_outcome::no_answer},
        {"found, y at the height", answer_bytes(1, with(3, 40)), board_search_outcome::no_answer},
        {"found, a corner too few",
         answer_bytes(1, std::vector<cv::Point2f>(board.begin(), board.end() - 1)),
         board_search_outcome::no_answer},
        {"found, a corner too many", answer_bytes(1, more), board_search_outcome::no_answer},
        {"no board, with a corner", answer_bytes(0, one), board_search_outcome::no_answer},
        {"the library failed, with a corner", answer_bytes(2, one), board_search_outcome::no_answer},
        {"an unknown status", answer_bytes(3, none), board_search_outcome::no_answer},
        {"no board, then a byte", answer_bytes(0, none) + "x", board_search_outcome::no_answer},
        {"found, then a byte", answer_bytes(1, board) + "x", board_search_outcome::no_answer},
        {"no board, its frame a byte short", framed_as(7, answer_bytes(0, none)),
         board_search_outcome::no_answer},
        {"no board, its frame a byte long, then the end", framed_as(9, answer_bytes(0, none)),
         board_search_outcome::no_answer},
        {"a frame longer than any answer", framed_as(1 << 20, answer_bytes(0, none)),
         board_search_outcome::no_answer},
    };
    const std::string dir = test_dir("answers");
    for (const auto& c : cases) {
        const std::string file = dir + "/answer";
        std::ofstream(file, std::ios::binary) << c.answer;
        const board_search_result got =
            search_board_apart(picture, BOARD, {answering(file), std::chrono::seconds(60)});
        EXPECT_EQ(got.outcome, c.want) << c.name;
        EXPECT_TRUE(same_bits(got.corners,
                              c.want == board_search_outcome::found ? board : none))
            << c.name;
    }
}

// A program is ended as soon as its answer is whole or refused, not waited for to its real-time
// bound (a minute here): one that answers and then sleeps, one that goes on writing after its
// answer, one that writes without end and never answers.
TEST(BoardSearch, AProgramIsEndedAsSoonAsItsAnswerIsInOrRefused)
{
    const std::chrono::seconds bound(60);
    const struct {
        const char* name;
        std::string script;
        board_search_outcome want;
    } cases[] = {
        {"answers, then sleeps", "cat >/dev/null; printf '" + NO_BOARD_PRINTED + "'; exec sleep 600",
         board_search_outcome::not_found},
        {"answers, then writes on", "cat >/dev/null; printf '" + NO_BOARD_PRINTED + "y'; exec yes",
         board_search_outcome::no_answer},
        {"writes without end", "exec yes", board_search_outcome::no_answer},
    };
    const cv::Mat picture(40, 50, CV_8UC1, cv::Scalar(90));
    const int before = open_descriptors();
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const board_search_result got =
            search_board_apart(picture, BOARD, {{"/bin/sh", "-c", c.script}, bound});
        EXPECT_EQ(got.outcome, c.want) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound / 2) << c.name;
        EXPECT_TRUE(no_child_left()) << c.name;
        EXPECT_EQ(open_descriptors(), before) << c.name;
    }
}

// A program that cannot be started at all is no fault of the picture: the search throws it, with
// the program's path and the reason, and leaves nothing behind.
TEST(BoardSearch, AProgramThatCannotBeStartedIsThrownByName)
{
    const std::string dir = test_dir("unstartable");
    const std::string plain = dir + "/board_search";
    std::ofstream(plain) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
    const struct {
        std::string path;
        int error;
    } cases[] = {{dir + "/missing", ENOENT}, {plain, EACCES}, {dir, EACCES}};
    const int before = open_descriptors();
    for (const auto& c : cases) {
        std::string thrown = "nothing thrown";
        try {
            search_board_apart(board_picture(60), BOARD, {{c.path}, std::chrono::seconds(60)});
        } catch (const program_unstartable_t& e) {
            thrown = e.path + ": " + std::strerror(e.error);
        }
        EXPECT_EQ(thrown, c.path + ": " + std::strerror(c.error));
        EXPECT_TRUE(no_child_left()) << c.path;
        EXPECT_EQ(open_descriptors(), before) << c.path;
    }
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

// Stand-in programs that make no progress, at each step of the exchange, spend no CPU time and
// would run for ten minutes: each is killed at its real-time bound (a fifth of a second here)
// and costs no answer, no process and no descriptor.
TEST(BoardSearch, AProgramThatMakesNoProgressIsEndedAtItsRealTimeBound)
{
    const std::chrono::milliseconds bound(200);
    const struct {
        const char* name;
        std::vector<std::string> argv;
    } cases[] = {
        {"reads nothing, so the picture cannot be sent", {"/bin/sleep", "600"}},
        {"reads the picture and never answers", {"/bin/sh", "-c", "cat >/dev/null; exec sleep 600"}},
        {"closes its ends and never ends", {"/bin/sh", "-c", "exec 0<&- 1>&-; exec sleep 600"}},
    };
    const cv::Mat picture = board_picture(60);
    const int before = open_descriptors();
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const board_search_result got = search_board_apart(picture, BOARD, {c.argv, bound});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(got.outcome, board_search_outcome::no_answer) << c.name;
        EXPECT_GE(took, bound) << c.name;
        EXPECT_LT(took, std::chrono::seconds(60)) << c.name; // the stand-in would take 600
        EXPECT_TRUE(no_child_left()) << c.name;
        EXPECT_EQ(open_descriptors(), before) << c.name;
    }
}

// Stand-ins that spend most of their real-time bound (two seconds here) reading the picture and
// sleeping, then close their ends, with or without an answer, and hang: the wait for the
// program's end shares the bound of the whole search, so the search ends at that one bound, not
// a bound later (3.6 s).
TEST(BoardSearch, TheWaitForTheProgramsEndHasNoBoundOfItsOwn)
{
    const std::chrono::milliseconds bound(2000);
    const struct {
        const char* name;
        std::string script;
    } cases[] = {
        {"closes its ends", "cat >/dev/null; sleep 1.6; exec 0<&- 1>&-; exec sleep 600"},
        {"answers half of its answer, closes its ends",
         "cat >/dev/null; sleep 1.6; printf '\\010\\0\\0\\0\\0\\0'; exec 0<&- 1>&-; exec sleep 600"},
    };
    const cv::Mat picture(40, 50, CV_8UC1, cv::Scalar(90));
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const board_search_result got =
            search_board_apart(picture, BOARD, {{"/bin/sh", "-c", c.script}, bound});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(got.outcome, board_search_outcome::no_answer) << c.name;
        EXPECT_GE(took, bound) << c.name;
        EXPECT_LT(took, std::chrono::milliseconds(2800)) << c.name;
        EXPECT_TRUE(no_child_left()) << c.name;
    }
}

// The system killed outright during a search (here a child of the test that searches with a
// stand-in, which writes its pid and sleeps) takes the search program with it. The test takes in
// its children's orphans, so it reaps the program once the kernel has killed it.
TEST(BoardSearch, NoSearchProgramOutlivesTheSystem)
{
    const std::string pid_file = test_dir("outlived") + "/program.pid";
    const cv::Mat picture = board_picture(60);
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t system = fork();
    if (system == 0) {
        search_board_apart(picture, BOARD,
                           {{"/bin/sh", "-c", "echo $$ >" + pid_file + " && exec sleep 600"},
                            std::chrono::seconds(600)});
        _exit(0);
    }
    ASSERT_GT(system, 0);
    pid_t program = 0;
    EXPECT_TRUE(soon([&] { return static_cast<bool>(std::ifstream(pid_file) >> program); }));
    kill(system, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(system, &status, 0), system);
    if (program > 0) {
        EXPECT_TRUE(soon([&] { return waitpid(program, &status, WNOHANG) == program; }));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        if (kill(program, SIGKILL) == 0) // only when the test has failed
            waitpid(program, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(no_child_left());
}

// The search's child asks the kernel for SIGKILL at its parent's death, then checks that its parent
// is still there: one that died just before leaves a child that nothing will kill, which must end
// at once rather than run the program. Here the probe kills the "system" (a child of the test
// that searches) right before its search's child asks, and waits until the child is the test's;
// the stand-in would end with 7. The test takes in the orphan and sees how it ended.
TEST(BoardSearch, AChildWhoseParentDiedBeforeItAskedForTheDeathSignalEndsAtOnce)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t system = fork();
    if (system == 0) {
        prctl_probe = [](int option) {
            if (option != PR_SET_PDEATHSIG)
                return;
            const pid_t parent = getppid();
            kill(parent, SIGKILL);
            while (getppid() == parent)
                sched_yield();
        };
        search_board_apart(cv::Mat(40, 50, CV_8UC1, cv::Scalar(90)), BOARD,
                           {{"/bin/sh", "-c", "exit 7"}, std::chrono::seconds(60)});
        _exit(0);
    }
    ASSERT_GT(system, 0);
    int status = 0;
    EXPECT_EQ(waitpid(system, &status, 0), system);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(soon([&] { return waitpid(-1, &status, WNOHANG) > 0; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 7);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(no_child_left());
}

// A search that cannot start for want of descriptors or of processes throws the shortage by name
// and leaves neither a process nor a descriptor behind. The limits are the kernel's, lowered in a
// child of the test: no descriptor free, so that there is no socket pair; two free, so that the
// program starts and then its pidfd cannot be had; no process more for the user (as root, which
// the limit spares, the child first becomes nobody).
TEST(BoardSearch, AShortageOfResourcesIsThrownByName)
{
    const cv::Mat picture(40, 50, CV_8UC1, cv::Scalar(90));
    const auto descriptors_free = [](rlim_t free) {
        return [free] {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(pack_descriptors()) + free;
            return setrlimit(RLIMIT_NOFILE, &limit) == 0;
        };
    };
    const std::function<bool()> no_process_more = [] {
        if (geteuid() == 0 && (setuid(65534) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0))
            return false;
        rlimit limit{};
        getrlimit(RLIMIT_NPROC, &limit);
        limit.rlim_cur = 0;
        return setrlimit(RLIMIT_NPROC, &limit) == 0;
    };
    const struct {
        const char* name;
        std::function<bool()> limit;
        const char* want;
    } cases[] = {
        {"no descriptor free", descriptors_free(0), "file descriptors"},
        {"two descriptors free", descriptors_free(2), "file descriptors"},
        {"no process more", no_process_more, "processes"},
    };
    for (const auto& c : cases) {
        const std::string said = in_child([&] {
            pack_descriptors();
            const int before = open_descriptors();
            rlimit descriptors{};
            getrlimit(RLIMIT_NOFILE, &descriptors);
            if (!c.limit())
                return std::string("no limit");
            std::exception_ptr thrown;
            try {
                search_board_apart(picture, BOARD, {{"/bin/sh", "-c", "cat >/dev/null"},
                                                    std::chrono::seconds(60)});
            } catch (...) {
                thrown = std::current_exception();
            }
            // Looked at with the limit back, as the sanitizers' check of a virtual call needs a
            // descriptor of its own; and to count the descriptors.
            setrlimit(RLIMIT_NOFILE, &descriptors);
            std::string what = "no shortage";
            try {
                if (thrown)
                    std::rethrow_exception(thrown);
            } catch (const resource_shortage_t& e) {
                what = e.resource;
            } catch (const std::exception& e) {
                what = e.what() + std::string(" (not a shortage)");
            }
            if (!no_child_left())
                what += ", a process left";
            if (open_descriptors() != before)
                what += ", a descriptor left";
            return what;
        });
        EXPECT_EQ(said, c.want) << c.name;
    }
}

// A program that could not have the memory its search needs says so by its exit status: the
// search stops for memory, never calling the picture unsearchable.
TEST(BoardSearch, AProgramShortOfMemoryStopsTheSearchForMemory)
{
    const cv::Mat picture(40, 50, CV_8UC1, cv::Scalar(90));
    std::string said = "no shortage";
    try {
        search_board_apart(picture, BOARD,
                           {{"/bin/sh", "-c", "cat >/dev/null; exit 3"}, std::chrono::seconds(60)});
    } catch (const resource_shortage_t& e) {
        said = e.resource;
    }
    EXPECT_EQ(said, "memory");
}

// The program gets its standard input and output and nothing else of the system's, not even a
// descriptor opened without close-on-exec, as a library may open one. The stand-in reads the
// picture and answers "no board" (status 0, no corners: eight zero bytes) only when that
// descriptor is not open in it.
TEST(BoardSearch, TheProgramGetsNoOtherDescriptorOfTheSystem)
{
    const int kept = open("/dev/null", O_RDONLY);
    ASSERT_GE(kept, 0);
    const std::string script = "cat >/dev/null; [ -e /proc/self/fd/" + std::to_string(kept) +
                               " ] || printf '" + NO_BOARD_PRINTED + "'";
    const board_search_result got =
        search_board_apart(board_picture(60), BOARD, {{"/bin/sh", "-c", script}, std::chrono::seconds(60)});
    EXPECT_EQ(got.outcome, board_search_outcome::not_found);
    close(kept);
}

// The program runs in the system's environment, with the C library's allocator told to take its
// memory in huge pages (a search touches some 10 MB of fresh memory, whose page faults cost a
// fifth of its time on a virtual machine), after any tunables of the system's own. The stand-in
// answers "no board" only when it sees both the system's variable and the tunables in that order.
TEST(BoardSearch, TheProgramRunsInTheSystemsEnvironmentWithHugePagesForItsAllocator)
{
    ASSERT_EQ(setenv("BOARD_SEARCH_TEST_VARIABLE", "kept", 1), 0);
    ASSERT_EQ(setenv("GLIBC_TUNABLES", "glibc.malloc.perturb=0", 1), 0);
    const std::string script =
        "cat >/dev/null; [ \"$BOARD_SEARCH_TEST_VARIABLE\" = kept ] && "
        "case \":$GLIBC_TUNABLES:\" in :glibc.malloc.perturb=0:*glibc.malloc.hugetlb=1:*) "
        "printf '" + NO_BOARD_PRINTED + "';; esac";
    const board_search_result got =
        search_board_apart(cv::Mat(40, 50, CV_8UC1, cv::Scalar(90)), BOARD,
                           {{"/bin/sh", "-c", script}, std::chrono::seconds(60)});
    EXPECT_EQ(got.outcome, board_search_outcome::not_found);
    unsetenv("GLIBC_TUNABLES");
    unsetenv("BOARD_SEARCH_TEST_VARIABLE");
}

} // namespace
