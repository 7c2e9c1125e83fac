// The parse of a calibration text runs in a program of its own under bounds: a text on which the
// library's parser spins is refused at the program's CPU bound, a program that sleeps at its
// real-time bound, and whatever a program answers is judged before it is used; a program short of
// memory is a shortage, never the text's fault.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "calibration_parse.h"
#include "in_child.h"
#include "own_user.h"
#include "resource_shortage.h"

namespace {

const std::vector<std::string> NAMES = {"M1", "D1", "pair"};

// The nodes NAMES of TEXT as the program PROGRAM parses it alone; nothing when it gives no answer
// or refuses the text.
parsed_text_t parse_alone(const std::string& text, const std::vector<std::string>& names,
                          const bounded_program_t& program = system_calibration_parse())
{
    const auto parsed = parse_calibration_texts({{&text, names}}, program);
    return parsed ? parsed->front() : std::nullopt;
}
// The answer a stand-in gives, as printf writes it: its frame's length, then "parsed", then M1 a
// 1 x 1 matrix of doubles holding 2.5 (0x4004000000000000), D1 missing, the pair the text "ab".
const std::string GOOD_ANSWER = "\\034\\0\\0\\0" "\\1"
                                "\\2\\1\\0\\0\\0\\1\\0\\0\\0\\1\\1"
                                "\\0\\0\\0\\0\\0\\0\\4\\100"
                                "\\0" "\\1\\2\\0\\0\\0ab";

bounded_program_t stand_in(const std::string& script, std::chrono::milliseconds bound)
{
    return {{"/bin/sh", "-c", script, "stand-in"}, bound, 1, 0};
}

TEST(CalibrationParse, TheLibrarysParserReadsTheNamedNodes)
{
    const std::string text = "%YAML:1.0\n---\nM1: !!opencv-matrix\n   rows: 1\n   cols: 2\n"
                             "   dt: d\n   data: [ 2.5, -1 ]\nD1: [ 1, 2 ]\npair: \"ab\"\n";
    const auto nodes = parse_alone(text, {"M1", "D1", "pair", "R1"});
    ASSERT_TRUE(nodes.has_value());
    ASSERT_EQ(nodes->size(), 4u);
    const parsed_node_t& m1 = (*nodes)[0];
    EXPECT_EQ(m1.kind, parsed_kind_t::matrix);
    EXPECT_EQ(m1.rows, 1);
    EXPECT_EQ(m1.cols, 2);
    EXPECT_TRUE(m1.doubles);
    EXPECT_EQ(m1.data, (std::vector<double>{2.5, -1}));
    EXPECT_EQ((*nodes)[1].kind, parsed_kind_t::other); // a sequence, no matrix
    EXPECT_EQ((*nodes)[2].kind, parsed_kind_t::text);
    EXPECT_EQ((*nodes)[2].text, "ab");
    EXPECT_EQ((*nodes)[3].kind, parsed_kind_t::missing);
}

// Texts on which the library's parser never ends (of 8,000 three-line bodies tried, one in twenty
// spins so): each is refused at the parse program's CPU bound, well within its real-time bound.
TEST(CalibrationParse, ATextOnWhichTheParserSpinsIsRefusedAtItsBound)
{
    for (const std::string text : {"%YAML:1.0\n---\n -a\n-\n-\n", "%YAML:1.0\n---\n -b\n-\n-\n"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(parse_alone(text, NAMES).has_value()) << text;
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::seconds(CALIBRATION_PARSE_REAL_SECONDS))
            << text;
    }
}

// Stand-in programs: an answer is taken only as a parse gives it; a program that spins, sleeps,
// dies by a signal, answers garbage or too much is no parse at all, whether it was started at need
// or kept as a spare, started ahead (one that writes without end then writes before the request).
TEST(CalibrationParse, WhatTheProgramAnswersIsJudged)
{
    const std::chrono::milliseconds bound(2000);
    const struct {
        const char* name;
        std::string script;
        bool parsed;
    } cases[] = {
        {"a parse's answer", "cat >/dev/null; printf '" + GOOD_ANSWER + "'", true},
        {"spins", "cat >/dev/null; while :; do :; done", false},
        {"sleeps", "cat >/dev/null; exec sleep 600", false},
        {"dies by a signal", "cat >/dev/null; kill -SEGV $$", false},
        {"says nothing", "cat >/dev/null", false},
        {"answers garbage", "cat >/dev/null; printf garbage", false},
        {"writes before its request",
         "printf garbage; cat >/dev/null; printf '" + GOOD_ANSWER + "'", false},
        {"a byte more", "cat >/dev/null; printf '" + GOOD_ANSWER + "x'", false},
        {"a byte more inside its frame",
         "cat >/dev/null; printf '\\035\\0\\0\\0" + GOOD_ANSWER.substr(10) + "x'", false},
        {"its frame a byte short",
         "cat >/dev/null; printf '\\033\\0\\0\\0" + GOOD_ANSWER.substr(10) + "'", false},
        {"an unknown kind of node",
         "cat >/dev/null; printf '\\004\\0\\0\\0\\1\\7\\0\\0'", false},
        {"a flag of 2", "cat >/dev/null; printf '\\001\\0\\0\\0\\2'", false},
        {"17 values", "cat >/dev/null; printf '\\013\\0\\0\\0\\1\\2\\1\\0\\0\\0"
                      "\\021\\0\\0\\0\\1\\1'", false},
        {"a text longer than its answer",
         "cat >/dev/null; printf '\\007\\0\\0\\0\\1\\1\\377\\0\\0\\0a'", false},
        {"writes without end", "exec yes", false},
    };
    const std::string text = "%YAML:1.0\n---\nM1: 1\n";
    for (const auto& c : cases)
        for (const bool spare : {false, true}) {
            const std::string what = c.name + std::string(spare ? ", as a spare" : "");
            const bounded_program_t program = stand_in(c.script, bound);
            if (spare) { // given a moment ahead, as a spare has: time to write before its request
                keep_spare_parse(program);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const auto start = std::chrono::steady_clock::now();
            const auto nodes = parse_alone(text, NAMES, program);
            EXPECT_EQ(nodes.has_value(), c.parsed) << what;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << what;
            if (nodes && c.parsed) {
                EXPECT_EQ((*nodes)[0].data, std::vector<double>{2.5}) << what;
                EXPECT_EQ((*nodes)[1].kind, parsed_kind_t::missing) << what;
                EXPECT_EQ((*nodes)[2].text, "ab") << what;
            }
            end_spare_parse();
        }
}

TEST(CalibrationParse, AProgramShortOfMemoryIsAShortageOfMemory)
{
    const bounded_program_t program = stand_in("cat >/dev/null; exit 3", std::chrono::seconds(60));
    for (const bool spare : {false, true}) {
        if (spare)
            keep_spare_parse(program);
        std::string said = "no shortage";
        try {
            parse_alone("%YAML:1.0\n", NAMES, program);
        } catch (const resource_shortage_t& e) {
            said = e.resource;
        }
        EXPECT_EQ(said, "memory") << (spare ? "as a spare" : "");
        end_spare_parse();
    }
}

// The program itself starts, but not the thread its parse runs on, for the limit of processes: a
// shortage of processes, as the system names a thread that cannot start for it, never memory.
// Run in a child of the test as a user of its own (the limit spares root), who may have two
// processes: the child and the program.
TEST(CalibrationParse, AProgramWhoseThreadCannotStartIsAShortageOfProcesses)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a limit of processes holds for a user's every process: run as root";
    const std::string said = in_child([] {
        const uid_t own = own_user_id();
        if (setgid(own) != 0 || setuid(own) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0)
            return std::string("no user of its own");
        const rlimit two{2, 2};
        if (setrlimit(RLIMIT_NPROC, &two) != 0)
            return std::string("no limit");
        try {
            parse_alone("%YAML:1.0\nM1: 1\n", NAMES);
        } catch (const resource_shortage_t& e) {
            return std::string(e.resource);
        }
        return std::string("no shortage");
    });
    EXPECT_EQ(said, "processes");
}

} // namespace
