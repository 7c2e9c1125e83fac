/*
 * Calls the probe if one is set, then makes the execve system call directly by its number.
 */
#include "execve_probe.h"

#include <sys/syscall.h>
#include <unistd.h>

std::function<void()> execve_probe;

extern "C" int execve(const char* path, char* const argv[], char* const envp[]) noexcept
{
    if (execve_probe)
        execve_probe();
    return static_cast<int>(syscall(SYS_execve, path, argv, envp));
}
