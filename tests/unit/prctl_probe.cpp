#include "prctl_probe.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

std::function<void(int option)> prctl_probe;

// The kernel's call by its number, with the four arguments every option is given room for.
extern "C" int prctl(int option, ...) noexcept
{
    va_list args;
    va_start(args, option);
    unsigned long arg[4];
    for (unsigned long& a : arg)
        a = va_arg(args, unsigned long);
    va_end(args);
    if (prctl_probe)
        prctl_probe(option);
    return static_cast<int>(syscall(SYS_prctl, option, arg[0], arg[1], arg[2], arg[3]));
}
