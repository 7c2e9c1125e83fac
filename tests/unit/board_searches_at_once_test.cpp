// The board searches run at once: one a core of those the process may run on, and no more than
// its free file descriptors allow, counted exactly: four a search (a socket pair, its program's
// pidfd and the picture being read) once sixteen are left to the rest of the system.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "board_searches_at_once.h"
#include "in_child.h"

namespace {

// Descriptors left to the rest of the system, and those one search holds.
constexpr rlim_t SPARE = 16;
constexpr rlim_t A_SEARCH = 4;

// The cores this process may run on, in the order of their numbers.
std::vector<int> allowed_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cores.push_back(cpu);
    return cores;
}

// Confines the calling process to the first `count` of `cores`.
bool confine(const std::vector<int>& cores, size_t count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t k = 0; k < count; ++k)
        CPU_SET(cores[k], &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// The descriptors this process holds, by their names in /proc/self/fd, less the one that reads
// that directory.
rlim_t held_descriptors()
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return 0;
    rlim_t count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(dir))
            ++count;
    closedir(dir);
    return count;
}

// A process confined to some cores (as `taskset -c` confines it) searches on those, not on every
// core of the machine.
TEST(BoardSearchesAtOnce, AreTheCoresTheProcessMayRunOn)
{
    const std::vector<int> cores = allowed_cores();
    for (size_t count : {1, 2}) {
        if (count > cores.size())
            continue;
        const std::string searches = in_child([&] {
            return confine(cores, count) ? std::to_string(board_searches_at_once()) : "not confined";
        });
        EXPECT_EQ(searches, std::to_string(count)) << count << " cores";
    }
}

// A process with some descriptors open, numbers left free between them, has its descriptor limit
// set to those it holds, the spare, k searches' worth and r more: the descriptors allow exactly k
// searches, however many cores it runs on, and it searches on as many of its cores as that
// allows, one at least. Each limit is tried confined to one core, to two, and on all of them.
TEST(BoardSearchesAtOnce, AreNoMoreThanTheFreeDescriptorsAllow)
{
    const std::vector<int> cores = allowed_cores();
    std::vector<size_t> confinements{1};
    for (size_t count : {size_t{2}, cores.size()})
        if (count <= cores.size() && count > confinements.back())
            confinements.push_back(count);
    const auto line = [](rlim_t k, rlim_t r, size_t on, size_t by_descriptors, size_t at_once) {
        return "free " + std::to_string(SPARE) + " + " + std::to_string(A_SEARCH) + " x " +
               std::to_string(k) + " + " + std::to_string(r) + ", cores " + std::to_string(on) +
               ": by the descriptors " + std::to_string(by_descriptors) + ", at once " +
               std::to_string(at_once) + "\n";
    };
    std::string want;
    for (rlim_t k = 0; k <= 5; ++k)
        for (rlim_t r = 0; r < A_SEARCH; ++r)
            for (size_t on : confinements)
                want += line(k, r, on, k, std::max<size_t>(1, std::min<size_t>(on, k)));

    const std::string said = in_child([&] {
        std::vector<int> opened;
        for (int n = 0; n < 30; ++n)
            opened.push_back(open("/dev/null", O_RDONLY));
        if (std::find(opened.begin(), opened.end(), -1) != opened.end())
            return std::string("no descriptor");
        for (size_t n = 0; n < opened.size(); n += 3)
            close(opened[n]);
        const rlim_t held = held_descriptors();
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        std::string said;
        for (rlim_t k = 0; k <= 5; ++k)
            for (rlim_t r = 0; r < A_SEARCH; ++r) {
                limit.rlim_cur = held + SPARE + A_SEARCH * k + r;
                if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    return std::string("no limit");
                for (size_t on : confinements) {
                    if (!confine(cores, on))
                        return std::string("not confined");
                    said += line(k, r, on, board_searches_by_descriptors(), board_searches_at_once());
                }
            }
        return said;
    });
    EXPECT_EQ(said, want);
}

} // namespace
