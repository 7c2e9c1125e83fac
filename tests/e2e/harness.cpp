#include "harness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

void close_fd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Reads what is there; false at end of file.
bool drain(int fd, std::string& into)
{
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
}

} // namespace

std::string fresh_dir(const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

demo_run run_demo(const std::vector<demo_step>& steps, std::map<std::string, std::string> settings,
                  int time_limit_s)
{
    settings.emplace("VBOARD_CLOCK", "virtual");
    if (!settings.count("VBOARD_MEDIA"))
        settings["VBOARD_MEDIA"] = fresh_dir("media_" + std::to_string(getpid()));

    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        return {};
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        for (const char* name : {"VBOARD_CLOCK", "VBOARD_SOURCE", "VBOARD_SIGNAL", "VBOARD_MEDIA",
                                 "VBOARD_MONITOR", "VBOARD_FAULTS"})
            unsetenv(name);
        for (const auto& [name, value] : settings)
            setenv(name.c_str(), value.c_str(), 1);
        execl(STEREO_DEMO_PATH, STEREO_DEMO_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    int to_demo = in[1], from_demo = out[0], err_demo = err[0];

    demo_run run;
    size_t step = 0, searched_from = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_s);
    while (from_demo >= 0 || err_demo >= 0) {
        while (to_demo >= 0 && step < steps.size()) {
            const size_t at = run.out.find(steps[step].wait_for, searched_from);
            if (at == std::string::npos)
                break;
            searched_from = at + steps[step].wait_for.size();
            const std::string& text = steps[step].send;
            if (write(to_demo, text.data(), text.size()) < 0)
                close_fd(to_demo);
            ++step;
        }
        if (step == steps.size())
            close_fd(to_demo);
        if (std::chrono::steady_clock::now() > deadline) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{from_demo, POLLIN, 0}, {err_demo, POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0)
            continue;
        if (fds[0].revents && !drain(from_demo, run.out))
            close_fd(from_demo);
        if (fds[1].revents && !drain(err_demo, run.err))
            close_fd(err_demo);
    }
    close_fd(to_demo);
    close_fd(from_demo);
    close_fd(err_demo);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
