// Runs build/stereo_demo on the virtual board in virtual time with a scripted console: each
// step waits until a text has appeared on standard output (after the previous step's match),
// and until enough board frames have passed, and then types its command. After the last step standard input is closed, which the system
// takes as the exit command.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_conditions.h" // sanitized(), for the tests that set limits

struct demo_step {
    std::string wait_for; // empty: do not wait
    std::string send;
    // Board frames that must have passed since the previous step was sent (the board tells the
    // harness the number of every picture it stores, through VBOARD_FRAME_FD).
    unsigned after_frames = 0;
    std::string or_wait_for = {}; // when not empty, the step waits for this text or wait_for
    bool kill = false; // the step kills the system (SIGKILL) instead of sending anything
};

struct demo_run {
    std::string out;
    std::string err;
    int status = -1;       // exit status, or 128 + signal
    bool timed_out = false;
    uint64_t last_frame = 0; // the number of the last picture the board stored
};

// A limit the system runs under (setrlimit: soft and hard), as a shell's ulimit sets it.
struct demo_limit {
    int resource; // RLIMIT_AS, RLIMIT_NOFILE, ...
    unsigned long value;
};

// Who runs the system. Unprivileged: as root, the system runs as a user without privileges, for
// whom limits such as that of processes hold, with its medium and monitor directories given to it
// and the way to them opened; as any other user, as that user. The user is one of the test
// process's own (no account, no other process), so that a limit of processes counts the system's
// processes alone even while other tests run theirs.
enum class demo_user { caller, unprivileged };

// Settings: VBOARD_* variables; VBOARD_CLOCK defaults to virtual, VBOARD_MEDIA to a fresh
// directory of its own (see fresh_dir()), VBOARD_FRAME_FD to the harness's pipe (a test that
// names another descriptor, inherited by the system, paces no step by frames). EXECUTABLE: the
// system's, or a copy of it among other programs (system_among()).
demo_run run_demo(const std::vector<demo_step>& steps,
                  std::map<std::string, std::string> settings = {}, int time_limit_s = 120,
                  const std::vector<demo_limit>& limits = {},
                  const std::string& executable = STEREO_DEMO_PATH,
                  demo_user user = demo_user::caller);

// The least value (to `step`) in [low, high] for which `runs` holds, given that it holds at
// `high` and that it holds from some value on.
unsigned long least_that_runs(unsigned long low, unsigned long high, unsigned long step,
                              const std::function<bool(unsigned long)>& runs);

// The system under `resource` limited to `value`, run by USER: it starts and ends on "x".
bool starts_and_ends(int resource, unsigned long value, demo_user user = demo_user::caller);

// A program that stands in for one the system starts: a script, written as an executable file or
// as a plain one.
struct stand_in_program {
    std::string script;
    bool executable = true;
};

// A fresh directory (see fresh_dir()) holding a copy of the system's executable and, beside it,
// the programs it starts: the built ones, except those named in STAND_INS, each written there as
// given, or left out when given as nothing. The copy's path, for run_demo.
std::string system_among(const std::string& name,
                         const std::map<std::string, std::optional<stand_in_program>>& stand_ins);

// A fresh, empty directory for a test, removed when the test ends (see test_dir.h).
std::string fresh_dir(const std::string& name);

// A fresh medium (see fresh_dir()) whose calib/ holds the rig's true cameras and rectification
// as the two calibration files.
std::string media_with_true_calibration(const std::string& name);

// Every entry under DIR, links not followed: a file's bytes, "<link to TARGET>", "<directory>", or
// "<special>" for a pipe, device or socket.
std::map<std::string, std::string> directory_contents(const std::string& dir);

// The rig's pictures of the board frames FRAMES in the calibration directory CALIB, as a capture
// stores them (leftNN.png, rightNN.png), and their count in info.txt.
void write_rig_pairs(const std::string& calib, const std::vector<uint64_t>& frames);

// OUT with the addresses of the start-up's mappings, which differ from run to run, as "P".
std::string without_addresses(const std::string& out);

// How often `part` stands in `text`.
size_t count_of(const std::string& text, const std::string& part);
bool contains(const std::string& text, const std::string& part);
// The texts stand in `text` in this order (other lines, such as the console thread's, may come
// between them).
bool in_order(const std::string& text, const std::vector<std::string>& parts);
// TEXT without the console thread's menu lines, which it prints after a command such as "f"
// while the frame loop may already be printing that command's lines.
std::string without_menus(std::string text);
