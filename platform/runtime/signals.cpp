// The runtime's signal handlers: a message on standard error and exit status 255. Only
// async-signal-safe calls run in a handler, so the process ends with _exit and its exit handlers
// do not run. The memory-fault handler runs on a stack of its own: a fault from a stack overflow
// leaves no room on the thread's stack for the handler to say anything.
#include <csignal>
#include <initializer_list>
#include <unistd.h>

#include "runtime_internal.h"

namespace {

constexpr int SIGNAL_EXIT_STATUS = 255; // status -1
// Ample for write and _exit; sanitizer builds need the most of it.
constexpr size_t HANDLER_STACK_BYTES = 64 * 1024;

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

void install(int signo, void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
}

// The stack the memory-fault handler runs on in the thread that opened the runtime (the process's
// main thread).
alignas(16) char handler_stack[HANDLER_STACK_BYTES];

void use_handler_stack()
{
    stack_t stack{};
    stack.ss_sp = handler_stack;
    stack.ss_size = HANDLER_STACK_BYTES;
    sigaltstack(&stack, nullptr);
}

} // namespace

void rt_install_signal_handlers()
{
    use_handler_stack();
    for (int signo : {SIGINT, SIGQUIT, SIGTERM})
        install(signo, on_user_signal, 0);
    for (int signo : {SIGSEGV, SIGBUS})
        install(signo, on_memory_signal, SA_ONSTACK);
}
