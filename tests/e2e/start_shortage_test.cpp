// A start-up that cannot have a thread or the memory it needs says which in one line and ends at
// once with a non-zero status, never by an abort, and keeps all it printed before: the system's
// own start-up with "Error: the system cannot start: not enough <resource>" and status 1; the
// runtime's open before main with its reason naming the resource, then "ERROR: unable to open
// xlnk", and status 255. The limits are real, set as a shell's ulimit sets them: address space
// just below the least with which the system starts on the machine at hand, and processes for a
// user without privileges. Once started under a limit of processes, "r" stops for processes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

#include <map>
#include <string>

#include "harness.h"

namespace {

const std::string MENU_END = "x - exit\n";
const std::string BANNER_START = "\n\r\n\r*****";
const std::string XLNK = "ERROR: unable to open xlnk\n";

// What the system prints up to its console thread when nothing runs short.
std::string start_up_as_usual()
{
    const demo_run run = run_demo({{MENU_END, "x\n"}});
    const std::string out = without_addresses(run.out);
    return out.substr(0, out.find("\n Thread created successfully\n"));
}

// Checks that RUN ended at once for want of RESOURCE, in one of the two ways, keeping the start
// of the usual start-up USUAL; `at` tells the run.
void check_ended_short(const demo_run& run, const std::string& resource, const std::string& usual,
                       const std::string& at)
{
    const std::string said = at + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
    ASSERT_FALSE(run.timed_out) << said;
    EXPECT_NE(run.status, 0) << said;
    EXPECT_NE(run.status, 128 + SIGABRT) << "aborted\n" << said;
    EXPECT_EQ(count_of(run.out + run.err, "not enough "), 1u) << said;
    const std::string line = "Error: the system cannot start: not enough " + resource + "\n";
    if (run.status == 1) {
        ASSERT_GE(run.out.size(), line.size()) << said;
        const size_t line_at = run.out.size() - line.size();
        EXPECT_EQ(run.out.substr(line_at), line) << said;
        const std::string before = without_addresses(run.out.substr(0, line_at));
        EXPECT_EQ(usual.substr(0, before.size()), before) << said;
        EXPECT_EQ(run.out.compare(0, BANNER_START.size(), BANNER_START), 0) << said;
        EXPECT_EQ(run.err, "") << said;
    } else {
        EXPECT_EQ(run.status, 255) << said;
        EXPECT_EQ(run.out, "") << said;
        const std::string tail = ": not enough " + resource + "\n" + XLNK;
        ASSERT_GE(run.err.size(), tail.size()) << said;
        EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail) << said;
        EXPECT_EQ(count_of(run.err, "\n"), 2u) << said;
    }
}

// Settings for a run under a limit of processes: under the sanitizers, without the leak check at
// exit, which needs a thread of its own that the limit refuses.
std::map<std::string, std::string> under_few_processes()
{
    if (!sanitized())
        return {};
    const char* options = std::getenv("ASAN_OPTIONS");
    return {{"ASAN_OPTIONS", std::string(options ? options : "") + ":detect_leaks=0"}};
}

TEST(StartShortage, AddressSpaceBelowTheLeastThatStartsEndsTheStartUpWithOneLine)
{
    if (sanitized())
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
    constexpr unsigned long MIB = 1ul << 20;
    const unsigned long least = least_that_runs(256 * MIB, 4096 * MIB, 2 * MIB, [](unsigned long v) {
        return starts_and_ends(RLIMIT_AS, v);
    });
    const std::string usual = start_up_as_usual();
    // Below about 200 MB the C library's loader and the libraries' own initialisers fail before
    // any of the system's code runs. Just below the least, a start may still come through: the
    // library's pool takes as many workers (8 MiB of stack each) as the memory left allows when
    // its first loops run, so what a start needs varies by a few workers' stacks from run to run.
    constexpr unsigned long UNSURE_MIB = 24;
    for (const unsigned long less : {4ul, 6ul, 8ul, 12ul, 16ul, 24ul, 32ul, 64ul, 128ul, 512ul}) {
        const unsigned long limit = least - less * MIB;
        for (const char* monitor : {"", "monitor"}) {
            std::map<std::string, std::string> settings;
            if (*monitor)
                settings["VBOARD_MONITOR"] = fresh_dir(monitor);
            const demo_run run = run_demo({{MENU_END, "x\n"}}, settings, 60, {{RLIMIT_AS, limit}});
            const std::string at = "address space " + std::to_string(limit / MIB) +
                                   " MiB, least " + std::to_string(least / MIB) + " MiB, monitor " +
                                   monitor;
            if (less < UNSURE_MIB && run.status == 0 && contains(run.out, "Exiting ...\r\n"))
                continue; // started after all
            check_ended_short(run, "memory", usual, at);
        }
    }
}

// With the monitor the board's writer thread is the first to need a process; without it, the
// console thread, after the banner and the whole start-up.
TEST(StartShortage, ProcessesThatRunShortEndTheStartUpWithOneLine)
{
    const std::string usual = start_up_as_usual();
    for (const unsigned long processes : {1ul, 2ul, 3ul}) {
        for (const char* monitor : {"", "monitor"}) {
            std::map<std::string, std::string> settings = under_few_processes();
            if (*monitor)
                settings["VBOARD_MONITOR"] = fresh_dir(monitor);
            const demo_run run = run_demo({{MENU_END, "x\n"}}, settings, 60,
                                          {{RLIMIT_NPROC, processes}}, STEREO_DEMO_PATH,
                                          demo_user::unprivileged);
            const std::string at =
                std::to_string(processes) + " processes, monitor " + monitor;
            check_ended_short(run, "processes", usual, at);
            if (!*monitor) {
                EXPECT_EQ(run.status, 1) << at << "\n" << run.out << run.err;
                EXPECT_TRUE(contains(run.out, "Parking started\r\n")) << at << "\n" << run.out;
            }
        }
    }
}

// At the fewest processes with which the system starts, the load's program cannot start: "r"
// stops for processes and the system goes on.
TEST(StartShortage, ReadingTheCalibrationAtTheFewestProcessesStopsForProcesses)
{
    const unsigned long least = least_that_runs(1, 256, 1, [](unsigned long v) {
        return starts_and_ends(RLIMIT_NPROC, v, demo_user::unprivileged);
    });
    std::map<std::string, std::string> settings = under_few_processes();
    settings["VBOARD_MEDIA"] = media_with_true_calibration("media");
    const std::string stopped = "Error: the calibration cannot be read: not enough processes\n";
    const demo_run run =
        run_demo({{MENU_END, "r\n"}, {stopped, "x\n", 0, "Stereo calibration parameters restored\n"}},
                 settings, 60, {{RLIMIT_NPROC, least}}, STEREO_DEMO_PATH,
                 demo_user::unprivileged);
    const std::string said = std::to_string(least) + " processes\n" + run.out + run.err;
    ASSERT_FALSE(run.timed_out) << said;
    EXPECT_EQ(count_of(run.out, stopped), 1u) << said;
    EXPECT_FALSE(contains(run.out, "Stereo calibration parameters restored")) << said;
    EXPECT_EQ(run.status, 0) << said;
    EXPECT_TRUE(contains(run.out, "Exiting ...")) << said;
}

} // namespace
