// A spare parse program, started ahead of need, runs the next parse: the parse then starts no
// program at all, and a load's checks start the next spare once they are done. A spare that died
// before the parse came is replaced by a program started at need, with no refusal of the text; one
// that dies with the text refuses it; a spare's real-time bound counts from the request; only the
// main thread keeps a spare, and nothing is left once the spare is ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration_check.h"
#include "calibration_parse.h"
#include "execve_probe.h"
#include "test_dir.h"
#include "vboard/rig.h"

namespace {

const std::string TEXT = "%YAML:1.0\n---\nM1: !!opencv-matrix\n   rows: 1\n   cols: 1\n"
                         "   dt: d\n   data: [ 2.5 ]\npair: \"ab\"\n";
const std::vector<std::string> NAMES = {"M1", "pair"};
// What a parse of TEXT answers, as printf writes it: its frame's length, then "parsed", M1 a 1 x 1
// matrix of doubles holding 2.5 (0x4004000000000000), the pair the text "ab".
const std::string ANSWER = "\\033\\0\\0\\0\\1"
                           "\\2\\1\\0\\0\\0\\1\\0\\0\\0\\1\\1\\0\\0\\0\\0\\0\\0\\4\\100"
                           "\\1\\2\\0\\0\\0ab";

// The programs started while it is in force, counted, and the last one's pid. The probe runs in
// the child before its program starts, on the memory it shares with the test (vfork).
struct starts_t {
    volatile int count = 0;
    volatile pid_t last = 0;

    starts_t()
    {
        execve_probe = [this] {
            count = count + 1;
            last = getpid();
        };
    }
    ~starts_t() { execve_probe = nullptr; }
};

bool no_child_left()
{
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Whether PROCESS is gone, reaped by its parent.
bool reaped(pid_t process)
{
    return kill(process, 0) == -1 && errno == ESRCH;
}

// TEXT parsed for NAMES by PROGRAM: whether M1 and the pair came back as the text holds them.
bool parsed_as_written(const bounded_program_t& program = system_calibration_parse())
{
    const auto parsed = parse_calibration_texts({{&TEXT, NAMES}}, program);
    return parsed && parsed->front() && (*parsed->front())[0].data == std::vector<double>{2.5} &&
           (*parsed->front())[1].text == "ab";
}

TEST(CalibrationParseSpare, AParseTakesTheSpareAndStartsNoProgram)
{
    starts_t starts;
    keep_spare_parse();
    ASSERT_EQ(starts.count, 1);
    for (int parse = 0; parse < 3; ++parse) {
        const int before = starts.count;
        const pid_t used = starts.last;
        EXPECT_TRUE(parsed_as_written()) << parse;
        EXPECT_EQ(starts.count, before) << parse;
        EXPECT_TRUE(reaped(used)) << parse;
        start_next_spare_parse();
        EXPECT_EQ(starts.count, before + 1) << parse;
        start_next_spare_parse(); // one is waiting: nothing more
        EXPECT_EQ(starts.count, before + 1) << parse;
    }
    end_spare_parse();
    EXPECT_TRUE(no_child_left());
}

// A load's checks take the spare and start the next one once they are done: its start, seen by
// the probe in the memory the child shares with the test, comes when the maps are built.
TEST(CalibrationParseSpare, ALoadsChecksStartTheNextSpareOnceDone)
{
    const vb_rig_truth& t = vb_rig();
    cv::FileStorage in(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    in << "M1" << t.M1 << "D1" << t.D1 << "M2" << t.M2 << "D2" << t.D2;
    cv::FileStorage ex(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    ex << "R" << t.R << "T" << t.T << "R1" << t.R1 << "R2" << t.R2 << "P1" << t.P1 << "P2" << t.P2
       << "Q" << t.Q;
    const std::string intrinsics = in.releaseAndGetString(), extrinsics = ex.releaseAndGetString();
    camera_calib_t cam[2];
    starts_t starts;
    keep_spare_parse();
    ASSERT_EQ(starts.count, 1);
    const pid_t spare = starts.last;
    volatile bool maps_built = false;
    execve_probe = [&] {
        starts.count = starts.count + 1;
        maps_built = !cam[1].map[0].empty();
    };
    EXPECT_EQ(check_calibration(intrinsics, extrinsics, cam).file, nullptr);
    EXPECT_EQ(starts.count, 2);
    EXPECT_TRUE(maps_built);
    EXPECT_TRUE(reaped(spare));
    end_spare_parse();
    EXPECT_TRUE(no_child_left());
}

// The spare is killed from outside and has ended, unreaped, before the parse comes: it has seen
// nothing of the text, so the parse starts a program at need and the text is parsed.
TEST(CalibrationParseSpare, ASpareThatDiedBeforeTheParseIsReplacedWithoutARefusal)
{
    starts_t starts;
    keep_spare_parse();
    ASSERT_EQ(starts.count, 1);
    const pid_t spare = starts.last;
    ASSERT_EQ(kill(spare, SIGKILL), 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(spare), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(parsed_as_written());
    EXPECT_EQ(starts.count, 2); // one at need
    EXPECT_TRUE(reaped(spare));
    end_spare_parse();
    EXPECT_TRUE(no_child_left());
}

// A spare that dies once it has the text (here, the first program that has read its request kills
// itself) has died while parsing it: the text is refused as by a program started at need, not
// handed to another program. The next spare parses it.
TEST(CalibrationParseSpare, ASpareThatDiesWithTheTextRefusesIt)
{
    const std::string marker = test_dir("dies_with_the_text") + "/died";
    const bounded_program_t stand_in{
        {"/bin/sh", "-c",
         "cat >/dev/null; mkdir " + marker + " 2>/dev/null && kill -KILL $$; printf '" + ANSWER + "'"},
        std::chrono::seconds(60), 1, 0};
    starts_t starts;
    keep_spare_parse(stand_in);
    EXPECT_FALSE(parsed_as_written(stand_in));
    EXPECT_EQ(starts.count, 1); // nothing at need
    start_next_spare_parse();
    EXPECT_TRUE(parsed_as_written(stand_in));
    EXPECT_EQ(starts.count, 2);
    end_spare_parse();
    EXPECT_TRUE(no_child_left());
}

// A spare that has waited longer than its real-time bound still has the whole bound for its parse.
TEST(CalibrationParseSpare, ASparesRealTimeBoundCountsFromTheRequest)
{
    const bounded_program_t stand_in{{"/bin/sh", "-c", "cat >/dev/null; printf '" + ANSWER + "'"},
                                     std::chrono::milliseconds(300), 1, 0};
    starts_t starts;
    keep_spare_parse(stand_in);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(parsed_as_written(stand_in));
    EXPECT_EQ(starts.count, 1);
    end_spare_parse();
    EXPECT_TRUE(no_child_left());
}

// Only the main thread keeps a spare and takes it, as the death signal that ends a program with
// the system watches the thread that started it: a parse on another thread starts its own program
// and leaves the spare waiting; a thread's asking for a spare, or for the next one, starts none.
TEST(CalibrationParseSpare, OnlyTheMainThreadKeepsOrTakesTheSpare)
{
    starts_t starts;
    keep_spare_parse();
    ASSERT_EQ(starts.count, 1);
    const pid_t spare = starts.last;
    bool parsed = false, started = true;
    std::thread([&] {
        parsed = parsed_as_written();
        keep_spare_parse();
        start_next_spare_parse();
        started = start_ahead(system_calibration_parse()).has_value();
    }).join();
    EXPECT_TRUE(parsed);
    EXPECT_FALSE(started);
    EXPECT_EQ(starts.count, 2); // at need, nothing after
    EXPECT_EQ(kill(spare, 0), 0);
    EXPECT_TRUE(parsed_as_written()); // the spare still serves the main thread
    EXPECT_EQ(starts.count, 2);
    EXPECT_TRUE(reaped(spare));
    std::thread(start_next_spare_parse).join();
    EXPECT_EQ(starts.count, 2);
    end_spare_parse();
    EXPECT_TRUE(no_child_left());
}

// Without a spare asked for, a parse starts its own program and leaves nothing behind.
TEST(CalibrationParseSpare, NoneIsKeptUnlessAskedFor)
{
    starts_t starts;
    EXPECT_TRUE(parsed_as_written());
    EXPECT_EQ(starts.count, 1);
    EXPECT_TRUE(no_child_left());
}

} // namespace
