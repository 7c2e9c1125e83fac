// The programs the system starts on outside input, seen from the console: a calibration text on
// which the library's parser never ends is refused and the system goes on, whatever the parse's
// program does it ends nothing, and a program that cannot be started at all stops its step with
// one line naming it, never blamed on a picture or a file. The spare parse program the system
// keeps from its start on dies with the system, and nothing of it outlives the system's exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "harness.h"
#include "test_conditions.h"
#include "vboard/rig.h"

namespace {

namespace fs = std::filesystem;

const std::string MENU_END = "x - exit\n";
const std::string RESTORED = "Stereo calibration parameters restored\n";
// A text on which the library's parser spins for ever (one of many such): 22 bytes.
const std::string SPINNING_TEXT = "%YAML:1.0\n---\n -a\n-\n-\n";

std::string cannot_be_parsed(const std::string& file)
{
    return "Error: invalid calibration in /media/calib/" + file + ".yml: the file cannot be parsed\n";
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The time from the start of `work` to its end.
template <typename Work>
std::chrono::steady_clock::duration time_of(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::steady_clock::now() - start;
}

// A process the system left behind as it ended.
struct orphan_t {
    std::string name; // as the kernel keeps it: the program's name, cut after 15 characters
    bool ended;       // ended by itself (by the kernel's signal or on its input's end), not by the test
};

// Runs RUN with the test as the subreaper of what it starts, so that whatever the system leaves
// behind as it ends becomes the test's child: each such process, once it has ended (or been
// ended by the test, after a time no working system comes near), reaped.
std::vector<orphan_t> left_behind(const std::function<void()>& run)
{
    std::vector<orphan_t> left;
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        return {{"no subreaper", false}};
    run();
    std::vector<pid_t> children;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid; list >> pid;)
            children.push_back(pid);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (const pid_t child : children) {
        orphan_t orphan{"", false};
        std::ifstream("/proc/" + std::to_string(child) + "/comm") >> orphan.name;
        int status = 0;
        if (soon([&] { return waitpid(child, &status, WNOHANG) == child; })) {
            orphan.ended = true;
        } else {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        left.push_back(orphan);
    }
    return left;
}

// The system keeps a spare parse program from its start on, and it ends with the system however
// the system ends: the system, killed once it has started (its frame loop runs, which starts
// after the spare), leaves the spare alone behind, and the spare ends by itself: by the kernel's
// signal, or first on the end of its input, which the kernel closes as the system dies.
TEST(BoundedPrograms, TheSpareParseDiesWithTheSystem)
{
    // A blank line is no command; the frames counted from it are the frame loop's.
    demo_step killed{"", "", 2};
    killed.kill = true;
    demo_run run;
    const std::vector<orphan_t> left =
        left_behind([&] { run = run_demo({{MENU_END, "\n"}, killed}, {}, 60); });
    EXPECT_EQ(run.status, 128 + SIGKILL) << run.out << run.err;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, std::string("calibration_parse").substr(0, 15));
    EXPECT_TRUE(left[0].ended);
}

// At "x" the system ends its spare and reaps it: after "r" has taken the spare and started the
// next one, the system leaves nothing behind, no process and no zombie.
TEST(BoundedPrograms, NothingOfTheSpareParseOutlivesTheSystemsExit)
{
    const std::string media = media_with_true_calibration("media_spare_parse");
    demo_run run;
    const std::vector<orphan_t> left = left_behind([&] {
        run = run_demo({{MENU_END, "r\n"}, {RESTORED, "x\n"}}, {{"VBOARD_MEDIA", media}}, 60);
    });
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, RESTORED)) << run.out;
    EXPECT_EQ(count_of(run.out, "Error"), 0u) << run.out;
    EXPECT_EQ(left.size(), 0u);
    fs::remove_all(media);
}

// A spinning text in either calibration file: "r" refuses it at the parse's bound, the menu comes
// back, and "x" ends the system at once with status 0; nothing on the medium changes.
TEST(BoundedPrograms, ATextOnWhichTheParserSpinsIsRefusedByTheLoad)
{
    for (const char* file : {"intrinsics", "extrinsics"}) {
        const std::string media = media_with_true_calibration("media_spinning_text");
        write_text(media + "/calib/" + file + ".yml", SPINNING_TEXT);
        const auto before = directory_contents(media + "/calib");
        demo_run run;
        const auto took = time_of([&] {
            run = run_demo({{MENU_END, "r\n"}, {cannot_be_parsed(file), "x\n"}},
                           {{"VBOARD_MEDIA", media}}, 60);
        });
        EXPECT_FALSE(run.timed_out) << file << run.out;
        EXPECT_EQ(run.status, 0) << file << run.out << run.err;
        EXPECT_TRUE(contains(run.out, "Exiting ...")) << file;
        EXPECT_LT(took, std::chrono::seconds(30)) << file;
        EXPECT_TRUE(directory_contents(media + "/calib") == before) << file;
        fs::remove_all(media);
    }
}

// A replacement's second half left as extrinsics.yml.new that the parser spins on belongs with
// nothing: "1" calibrates, stores its own pair in its place, and "r" restores that pair.
TEST(BoundedPrograms, ASpinningPendingHalfIsALeftoverForTheCalibration)
{
    const std::string media = fresh_dir("media_spinning_pending");
    const std::string calib = media + "/calib";
    fs::create_directories(calib);
    write_rig_pairs(calib, {20, 60, 100, 140, 180, 220});
    const vb_rig_truth& t = vb_rig();
    cv::FileStorage in(calib + "/intrinsics.yml", cv::FileStorage::WRITE);
    in << "M1" << t.M1 << "D1" << t.D1 << "M2" << t.M2 << "D2" << t.D2 << "pair" << "pending";
    in.release();
    write_text(calib + "/extrinsics.yml.new", SPINNING_TEXT);
    const demo_run run = run_demo({{MENU_END, "1\n"}, {"cameraMA_l = \n", "r\n"}, {RESTORED, "x\n"}},
                                  {{"VBOARD_MEDIA", media}}, 180);
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(count_of(run.out, "Error"), 0u) << run.out;
    EXPECT_FALSE(fs::exists(calib + "/extrinsics.yml.new"));
    EXPECT_TRUE(fs::is_regular_file(calib + "/extrinsics.yml"));
    fs::remove_all(media);
}

// Stand-ins for the parse's program that spin, sleep, die by a signal, answer garbage or without
// end, or end before they are sent anything: each parse is refused as a text the parser refuses,
// the calibration in force is kept ("x" then ends at once), and none takes longer than the parse's
// real-time bound. Each is what the system starts as its spare too: one that ends before its
// request is replaced by one started at need, which ends as well.
TEST(BoundedPrograms, WhateverTheParsesProgramDoesEndsNothing)
{
    const struct {
        const char* name;
        std::string script;
    } cases[] = {
        {"spins", "cat >/dev/null; while :; do :; done"},
        {"sleeps", "cat >/dev/null; exec sleep 600"},
        {"dies by a signal", "cat >/dev/null; kill -SEGV $$"},
        {"answers garbage", "cat >/dev/null; printf 'garbage'"},
        {"answers without end", "exec yes"},
        {"ends before its request", "exit 0"},
    };
    for (const auto& c : cases) {
        const std::string media = media_with_true_calibration("media_parse_stand_in");
        const std::string system =
            system_among("parse_stand_in", {{"calibration_parse", stand_in_program{c.script}}});
        demo_run run;
        const auto took = time_of([&] {
            run = run_demo({{MENU_END, "r\n"}, {cannot_be_parsed("intrinsics"), "x\n"}},
                           {{"VBOARD_MEDIA", media}}, 60, {}, system);
        });
        EXPECT_FALSE(run.timed_out) << c.name << run.out;
        EXPECT_EQ(run.status, 0) << c.name << run.out << run.err;
        EXPECT_TRUE(contains(run.out, "Exiting ...")) << c.name;
        EXPECT_LT(took, std::chrono::seconds(30)) << c.name;
        fs::remove_all(fs::path(system).parent_path());
        fs::remove_all(media);
    }
}

// A program that cannot be started at all (missing beside the system, as when only the system was
// installed, or not executable) stops the step with one line naming it and what is wrong with
// it: "r" keeps the calibration in force, "1" blames no picture and keeps the calibration files;
// the menu comes back and "x" ends the system with status 0.
TEST(BoundedPrograms, AProgramThatCannotBeStartedStopsItsStepByName)
{
    const struct {
        const char* program;
        std::optional<stand_in_program> stand_in;
        const char* reason;
        const char* command;
        const char* line_start;
    } cases[] = {
        {"calibration_parse", std::nullopt, "No such file or directory", "r\n",
         "Error: the calibration cannot be read: "},
        {"calibration_parse", stand_in_program{"exit 0", false}, "Permission denied", "r\n",
         "Error: the calibration cannot be read: "},
        {"board_search", std::nullopt, "No such file or directory", "1\n",
         "Error: stereo calibration stopped: "},
        {"board_search", stand_in_program{"exit 0", false}, "Permission denied", "1\n",
         "Error: stereo calibration stopped: "},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.program) + ": " + c.reason;
        const std::string media = media_with_true_calibration("media_unstartable");
        write_rig_pairs(media + "/calib", {20, 60, 100, 140, 180, 220});
        const auto before = directory_contents(media + "/calib");
        const std::string system = system_among("unstartable", {{c.program, c.stand_in}});
        const std::string line = std::string(c.line_start) + "the program " +
                                 (fs::path(system).parent_path() / c.program).string() +
                                 " cannot be started: " + c.reason + "\n";
        const demo_run run = run_demo({{MENU_END, c.command}, {line, "x\n"}},
                                      {{"VBOARD_MEDIA", media}}, 60, {}, system);
        EXPECT_FALSE(run.timed_out) << what << run.out;
        EXPECT_EQ(run.status, 0) << what << run.out << run.err;
        EXPECT_EQ(count_of(run.out, "Error"), 1u) << what << run.out;
        EXPECT_FALSE(contains(run.out, "could not be searched")) << what;
        EXPECT_TRUE(directory_contents(media + "/calib") == before) << what;
        fs::remove_all(fs::path(system).parent_path());
        fs::remove_all(media);
    }
}

// A search program that goes on writing after its answer is ended as soon as its answer is
// refused, not waited for to its 32 s bound: six pictures searched so take seconds, not minutes.
TEST(BoundedPrograms, ASearchThatGoesOnWritingIsEndedAtOnce)
{
    const std::string media = fresh_dir("media_writing_search");
    fs::create_directories(media + "/calib");
    write_rig_pairs(media + "/calib", {20, 60, 100, 140, 180, 220});
    const std::string system = system_among(
        "writing_search",
        {{"board_search",
          stand_in_program{"cat >/dev/null; printf '\\010\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0y'; "
                           "exec yes"}}});
    demo_run run;
    const auto took = time_of([&] {
        run = run_demo({{MENU_END, "1\n"}, {"Error: too little pairs to run the calibration\n", "x\n"}},
                       {{"VBOARD_MEDIA", media}}, 120, {}, system);
    });
    EXPECT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(count_of(run.out, "could not be searched for the board"), 6u) << run.out;
    EXPECT_LT(took, std::chrono::seconds(60));
    fs::remove_all(fs::path(system).parent_path());
    fs::remove_all(media);
}

} // namespace
