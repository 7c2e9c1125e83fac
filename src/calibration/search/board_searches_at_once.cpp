// How many board searches may run at once, from the cores and the descriptors this process has.
#include "board_searches_at_once.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

namespace {

// Descriptors one search holds at once: its socket pair, its program's pidfd, and the picture
// file being read.
constexpr long SEARCH_DESCRIPTORS = 4;
// Descriptors left to the rest of the system while pictures are searched: the console, the
// medium's files, the library's own.
constexpr long SPARE_DESCRIPTORS = 16;

// The cores this process may run on (its CPU affinity, as `taskset` sets it), not those of the
// machine. The set is as large as the kernel's, which may count more CPUs than a set holds by
// default.
size_t usable_cores()
{
    for (int cpus = CPU_SETSIZE;; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr)
            throw std::bad_alloc();
        const size_t size = CPU_ALLOC_SIZE(cpus);
        const bool got = sched_getaffinity(0, size, set) == 0;
        const int count = got ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got)
            return static_cast<size_t>(count);
        if (errno != EINVAL)
            return 1;
    }
}

// The descriptors this process may still open, less those kept for the rest of the system;
// none when they cannot be counted.
long free_descriptors()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<long>::max();
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return 0;
    long open = -3; // ".", ".." and the directory's own descriptor
    while (readdir(dir) != nullptr)
        ++open;
    closedir(dir);
    return static_cast<long>(limit.rlim_cur) - open - SPARE_DESCRIPTORS;
}

} // namespace

size_t board_searches_by_descriptors()
{
    return static_cast<size_t>(std::max(free_descriptors(), 0L) / SEARCH_DESCRIPTORS);
}

size_t board_searches_at_once()
{
    return std::max<size_t>(1, std::min(usable_cores(), board_searches_by_descriptors()));
}
