// The runtime's signal handlers: a message on standard error and exit status 255. Only
// async-signal-safe calls run in a handler, so the process ends with _exit and its exit handlers
// do not run.
#include <csignal>
#include <initializer_list>
#include <unistd.h>

#include "runtime_internal.h"

namespace {

constexpr int SIGNAL_EXIT_STATUS = 255; // status -1

const char USER_TEXT[] = "Application Terminated by User\n";
const char MEMORY_TEXT[] =
    "ERROR: application performed illegal memory access and is being terminated\n";

[[noreturn]] void end_with(const char* text, size_t len)
{
    ssize_t written = write(STDERR_FILENO, text, len);
    (void)written; // nothing left to do about a failed write
    _exit(SIGNAL_EXIT_STATUS);
}

void on_user_signal(int)
{
    end_with(USER_TEXT, sizeof USER_TEXT - 1);
}

void on_memory_signal(int)
{
    end_with(MEMORY_TEXT, sizeof MEMORY_TEXT - 1);
}

void install(int signo, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
}

} // namespace

void rt_install_signal_handlers()
{
    for (int signo : {SIGINT, SIGQUIT, SIGTERM})
        install(signo, on_user_signal);
    for (int signo : {SIGSEGV, SIGBUS})
        install(signo, on_memory_signal);
}
