/*
 * Runs the system's executable as a child process wired to four pipes: standard input carries the
 * scripted commands, standard output and standard error are collected, and a fourth descriptor
 * carries the board's frame numbers. In the child, run_demo rewires the descriptors and resets the
 * VBOARD_* environment to the given settings. It then changes user and applies the resource
 * limits, in that order, before exec. The parent sends each step once its text has appeared and
 * enough frames have passed, and it polls the readable pipes until output and error are both
 * closed or the deadline passes. The other functions prepare media directories and calibration
 * files, or inspect the collected text and directory trees.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <grp.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <sstream>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "own_user.h"
#include "test_dir.h"
#include "vboard/rig.h"

namespace {

// Only an open descriptor is closed, and fd is then set to -1, so a second call does nothing;
// run_demo tests fd >= 0 to know which pipes are still in use.
void close_fd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Reads what is there; false at end of file.
bool drain(int fd, std::string& into)
{
    // One read of up to 64 KiB a call; the poll loop calls again while more is waiting.
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    // True on data or on an interrupted read, so EINTR keeps the pipe in use; false on 0 (end of
    // file) and on any other error, and the caller then closes the descriptor.
    return n > 0 || (n < 0 && errno == EINTR);
}

// The descriptor on which the board reports frames in the child.
constexpr int FRAME_FD = 3;

// The newest board frame number the board has reported (decimal lines).
struct board_frames {
    // Only grows: std::max keeps the largest number seen, whatever order the lines come in.
    uint64_t latest = 0;
    // Text after the last newline, since a read may end in the middle of a number; the next read
    // completes it.
    std::string partial;

    // False at end of file.
    bool read(int fd)
    {
        std::string text;
        const bool open = drain(fd, text);
        partial += text;
        size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            // Each complete line is consumed; for example, partial "12\n13\n1" leaves latest 13
            // and partial "1". A line that does not start with a number makes std::stoull throw.
            latest = std::max<uint64_t>(latest, std::stoull(partial.substr(0, end)));
            partial.erase(0, end + 1);
        }
        return open;
    }
};

// Gives DIR, and all under it, to the unprivileged user, and lets every user pass through the
// directories above it (a test's directory lies in a temporary one that only its owner may enter).
void give_to_unprivileged(const std::string& dir)
{
    namespace fs = std::filesystem;
    // Errors are ignored here; the chown below decides whether anything is given.
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    const unsigned id = own_user_id();
    // When DIR itself cannot be given, nothing under it is changed and no directory above it is
    // opened.
    if (chown(dir.c_str(), id, id) != 0)
        return;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ignored))
        (void)lchown(entry.path().c_str(), id, id);
    // Walks up from the parent and stops at the root: for /tmp/a/b this adds search permission for
    // others on /tmp/a and /tmp. Read and write permissions stay as they were.
    for (fs::path above = fs::path(dir).parent_path(); above != above.root_path();
         above = above.parent_path())
        fs::permissions(above, fs::perms::others_exec, fs::perm_options::add, ignored);
}

// In the child before exec: becomes the unprivileged user when the caller is root; false when it
// could not.
bool become(demo_user user, unsigned id)
{
    // The caller, or any non-root process, keeps its own user whatever was asked.
    if (user == demo_user::caller || geteuid() != 0)
        return true;
    // Supplementary groups, then the group, then the user: once setuid gives up root, the first
    // two calls would no longer be permitted. The first failure stops the chain.
    return setgroups(0, nullptr) == 0 && setgid(id) == 0 && setuid(id) == 0;
}

} // namespace

std::string fresh_dir(const std::string& name)
{
    return test_dir(name);
}

std::string media_with_true_calibration(const std::string& name)
{
    const std::string media = fresh_dir(name);
    // calib/ is made first, since the two FileStorage files are opened inside it.
    std::filesystem::create_directories(media + "/calib");
    const vb_rig_truth& t = vb_rig();
    // The files are completed when in and ex are destroyed on return; the node names match those
    // that run_demo's system and write_truth_with read and write.
    cv::FileStorage in(media + "/calib/intrinsics.yml", cv::FileStorage::WRITE);
    in << "M1" << t.M1 << "D1" << t.D1 << "M2" << t.M2 << "D2" << t.D2;
    cv::FileStorage ex(media + "/calib/extrinsics.yml", cv::FileStorage::WRITE);
    ex << "R" << t.R << "T" << t.T << "R1" << t.R1 << "R2" << t.R2 << "P1" << t.P1 << "P2" << t.P2
       << "Q" << t.Q;
    return media;
}

std::string system_among(const std::string& name,
                         const std::map<std::string, std::optional<stand_in_program>>& stand_ins)
{
    namespace fs = std::filesystem;
    const std::string dir = fresh_dir(name);
    // The programs the system starts are taken from the built executable's directory.
    const fs::path built = fs::path(STEREO_DEMO_PATH).parent_path();
    const std::string executable = dir + "/stereo_demo";
    std::error_code linked;
    // A hard link avoids copying the executable; on any error, such as a different device, it is
    // copied instead.
    fs::create_hard_link(STEREO_DEMO_PATH, executable, linked);
    if (linked)
        fs::copy_file(STEREO_DEMO_PATH, executable);
    // For each of the two programs: absent from stand_ins, it is a link to the built one; given a
    // value, it is a script; given as nothing, the path is not created.
    for (const char* program : {"board_search", "calibration_parse"}) {
        const std::string path = dir + "/" + program;
        const auto stand_in = stand_ins.find(program);
        if (stand_in == stand_ins.end()) {
            fs::create_symlink(built / program, path);
        } else if (stand_in->second) {
            // The temporary stream is closed at the end of this statement, before the mode is set;
            // 0644 leaves a file the system cannot execute.
            std::ofstream(path) << "#!/bin/sh\n" << stand_in->second->script << "\n";
            fs::permissions(path, stand_in->second->executable ? fs::perms(0755) : fs::perms(0644));
        }
    }
    return executable;
}

demo_run run_demo(const std::vector<demo_step>& steps, std::map<std::string, std::string> settings,
                  int time_limit_s, const std::vector<demo_limit>& limits,
                  const std::string& executable, demo_user user)
{
    // emplace does not overwrite, so a test's own VBOARD_CLOCK or VBOARD_FRAME_FD is kept.
    settings.emplace("VBOARD_CLOCK", "virtual");
    settings.emplace("VBOARD_FRAME_FD", std::to_string(FRAME_FD));
    if (!settings.count("VBOARD_MEDIA"))
        settings["VBOARD_MEDIA"] = fresh_dir("media");
    if (user == demo_user::unprivileged && geteuid() == 0)
        for (const char* dir : {"VBOARD_MEDIA", "VBOARD_MONITOR"})
            if (settings.count(dir) && !settings[dir].empty())
                give_to_unprivileged(settings[dir]);
    const unsigned unprivileged = own_user_id();

    int in[2], out[2], err[2], frames[2];
    // When any pipe cannot be made, nothing is started and the run returned has status -1.
    if (pipe(in) || pipe(out) || pipe(err) || pipe(frames))
        return {};
    // A write to a system that has ended then fails with EPIPE instead of ending the test process;
    // that failure closes to_demo below.
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // The loop closes every original pipe end except FRAME_FD itself, in case pipe() returned
        // descriptor 3.
        dup2(frames[1], FRAME_FD);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], frames[0], frames[1]})
            if (fd != FRAME_FD)
                close(fd);
        // Unset first, so that only the variables in settings reach the system, not ones the test
        // process inherited.
        for (const char* name : {"VBOARD_CLOCK", "VBOARD_SOURCE", "VBOARD_SIGNAL", "VBOARD_MEDIA",
                                 "VBOARD_MONITOR", "VBOARD_FAULTS"})
            unsetenv(name);
        for (const auto& [name, value] : settings)
            setenv(name.c_str(), value.c_str(), 1);
        // The user first: a limit of processes already reached when the user changes would make
        // the exec fail.
        if (!become(user, unprivileged))
            _exit(125);
        // Soft and hard limits are both set to value; exit statuses 125, 126 and 127 tell a failed
        // user change, a failed limit and a failed exec apart.
        for (const demo_limit& limit : limits) {
            const rlimit both{limit.value, limit.value};
            if (setrlimit(limit.resource, &both) != 0)
                _exit(126);
        }
        execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent drops the child's ends; while it held the write ends, output and error would
    // never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    close(frames[1]);
    int to_demo = in[1], from_demo = out[0], err_demo = err[0], frames_demo = frames[0];

    demo_run run;
    // searched_from: each step's text is searched for only after the end of the previous match, so
    // two steps waiting for the same text need two appearances of it.
    size_t step = 0, searched_from = 0;
    board_frames frame_count;
    // The frame count when the previous step was sent; after_frames counts from it.
    uint64_t sent_at_frame = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_s);
    // Ends when standard output and error are both closed; the frame pipe does not keep the loop
    // going.
    while (from_demo >= 0 || err_demo >= 0) {
        while (to_demo >= 0 && step < steps.size()) {
            const demo_step& next = steps[step];
            size_t at = run.out.find(next.wait_for, searched_from);
            size_t matched = next.wait_for.size();
            // The earlier match wins: wait_for at 50 and or_wait_for at 30 give at 30 and matched
            // the length of or_wait_for. An empty wait_for is found at searched_from at once.
            const size_t other =
                next.or_wait_for.empty() ? std::string::npos : run.out.find(next.or_wait_for, searched_from);
            if (other < at) {
                at = other;
                matched = next.or_wait_for.size();
            }
            // For example, sent_at_frame 40 and after_frames 10 hold the step until latest reaches
            // 50.
            if (at == std::string::npos || frame_count.latest < sent_at_frame + next.after_frames)
                break;
            searched_from = at + matched;
            sent_at_frame = frame_count.latest;
            const std::string& text = steps[step].send;
            if (next.kill)
                kill(pid, SIGKILL);
            else if (write(to_demo, text.data(), text.size()) < 0)
                close_fd(to_demo);
            ++step;
        }
        // Closing standard input after the last step ends the system, as the header describes.
        if (step == steps.size())
            close_fd(to_demo);
        if (std::chrono::steady_clock::now() > deadline) {
            run.timed_out = true;
            // The child is killed and the loop left; waitpid below reaps it.
            kill(pid, SIGKILL);
            break;
        }
        // A closed descriptor is -1, which poll skips, leaving its revents 0.
        pollfd fds[3] = {{from_demo, POLLIN, 0}, {err_demo, POLLIN, 0}, {frames_demo, POLLIN, 0}};
        // The 100 ms timeout rechecks steps and deadline at least that often; a timeout or error
        // just loops.
        if (poll(fds, 3, 100) <= 0)
            continue;
        // Any event, POLLHUP included, leads to a read, and end of file then closes the
        // descriptor.
        if (fds[0].revents && !drain(from_demo, run.out))
            close_fd(from_demo);
        if (fds[1].revents && !drain(err_demo, run.err))
            close_fd(err_demo);
        if (fds[2].revents && !frame_count.read(frames_demo))
            close_fd(frames_demo);
    }
    close_fd(to_demo);
    close_fd(from_demo);
    close_fd(err_demo);
    close_fd(frames_demo);
    int status = 0;
    waitpid(pid, &status, 0);
    run.last_frame = frame_count.latest;
    // A signal becomes 128 plus its number: SIGKILL gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::map<std::string, std::string> directory_contents(const std::string& dir)
{
    std::map<std::string, std::string> all;
    // Throws when DIR does not exist, since no error_code is passed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // Names are relative to DIR, such as "sub/left00.png", so trees under different roots
        // compare equal.
        const std::string name = std::filesystem::relative(entry.path(), dir).string();
        // symlink_status, so a link is reported as a link and not followed.
        const std::filesystem::file_status status = entry.symlink_status();
        if (std::filesystem::is_symlink(status)) {
            all[name] = "<link to " + std::filesystem::read_symlink(entry.path()).string() + ">";
        } else if (std::filesystem::is_directory(status)) {
            all[name] = "<directory>";
        } else if (!std::filesystem::is_regular_file(status)) {
            all[name] = "<special>";
        } else {
            std::stringstream bytes;
            bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
            all[name] = bytes.str();
        }
    }
    return all;
}

void write_rig_pairs(const std::string& calib, const std::vector<uint64_t>& frames)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        // Each rendered picture holds both views side by side: columns [0, W) are the left view
        // and [W, 2W) the right, W being VB_RIG_WIDTH.
        const cv::Mat picture = vb_rig_render(frames[i]);
        for (int view = 0; view < 2; ++view) {
            char name[32];
            // The index names the file, not the frame number: frames {20, 60} give left00,
            // right00, left01 and right01.
            std::snprintf(name, sizeof name, "/%s%02zu.png", view ? "right" : "left", i);
            cv::imwrite(calib + name,
                        picture.colRange(view * VB_RIG_WIDTH, (view + 1) * VB_RIG_WIDTH));
        }
    }
    std::ofstream(calib + "/info.txt", std::ios::binary) << frames.size() << "\n";
}

std::string without_addresses(const std::string& out)
{
    // Only lowercase hexadecimal digits match.
    return std::regex_replace(out, std::regex("Memory mapped at address 0x[0-9a-f]+\\."),
                              "Memory mapped at address P.");
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // Searching again from at + 1 counts overlapping occurrences: "aa" stands twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string without_menus(std::string text)
{
    static const char* const menu[] = {"p - toggle passthrough mode\n",
                                       "c - toggle capture calibration frames\n",
                                       "f - capture calibration pair\n",
                                       "t - capture snapshot\n",
                                       "1 - compute stereo calibration from files\n",
                                       "r - read calibration matrixes from files\n",
                                       "s - run depth chain\n",
                                       "h - Toggle hw accelerator\n",
                                       "l - set scale\n",
                                       "x - exit\n"};
    // After an erase the search resumes at the same position, so text joined by the removal is
    // checked again.
    for (const std::string line : menu)
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at))
            text.erase(at, line.size());
    return text;
}

bool in_order(const std::string& text, const std::vector<std::string>& parts)
{
    // Each part is searched for after the end of the previous one, so a part listed twice needs
    // two occurrences; an empty list holds.
    size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos)
            return false;
        at += part.size();
    }
    return true;
}

unsigned long least_that_runs(unsigned long low, unsigned long high, unsigned long step,
                              const std::function<bool(unsigned long)>& runs)
{
    // Bisection keeping runs(high) true: with low 0, high 1000 and step 100, it tries 500, 250,
    // 125 and so on until high - low is at most 100, then returns high. low must not exceed high.
    while (high - low > step) {
        const unsigned long middle = low + (high - low) / 2;
        (runs(middle) ? high : low) = middle;
    }
    return high;
}

bool starts_and_ends(int resource, unsigned long value, demo_user user)
{
    // One step: wait for the menu's last line, then send "x", within 120 seconds.
    const demo_run run =
        run_demo({{"x - exit\n", "x\n"}}, {}, 120, {{resource, value}}, STEREO_DEMO_PATH, user);
    return run.status == 0 && contains(run.out, "Exiting ...");
}

