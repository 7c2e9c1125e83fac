// The one thread starter names exactly the resource a thread could not have, under real limits in
// a child process: memory when its stack cannot be mapped, processes when the process may have
// no more threads; and a joined thread's stack is handed back.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "in_child.h"
#include "resources/thread_start.h"
#include "test_conditions.h"

namespace {

constexpr unsigned NOBODY = 65534;

// The process's address space in bytes now.
rlim_t address_space_in_use()
{
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// What start_thread says under the limit LIMIT sets: "started" or the resource named.
std::string start_under(const std::function<bool()>& limit)
{
    return in_child([&] {
        if (!limit())
            return std::string("no limit");
        std::atomic<bool> ran{false};
        started_thread_t thread;
        const char* resource = start_thread(thread, [&] { ran = true; });
        if (resource)
            return std::string(resource);
        join_thread(thread);
        return std::string(ran ? "started" : "started, body not run");
    });
}

bool room_for(rlim_t more)
{
    const rlimit limit{address_space_in_use() + more, RLIM_INFINITY};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

bool no_process_more()
{
    if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
        return false;
    rlimit limit{};
    getrlimit(RLIMIT_NPROC, &limit);
    limit.rlim_cur = 0;
    return setrlimit(RLIMIT_NPROC, &limit) == 0;
}

TEST(ThreadStart, NamesTheResourceThatWasShort)
{
    EXPECT_EQ(start_under([] { return true; }), "started");
    EXPECT_EQ(start_under(no_process_more), "processes");
    if (sanitized())
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
    EXPECT_EQ(start_under([] { return room_for(1u << 20); }), "memory");
}

// Many threads one after the other under room for a few stacks: each start finds the stack of
// the one joined before it handed back.
TEST(ThreadStart, AJoinedThreadsStackIsHandedBack)
{
    if (sanitized())
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
    const std::string said = in_child([] {
        // Room for two stacks of the default size (8 MiB here) and what else starting one takes.
        if (!room_for(20u << 20))
            return std::string("no limit");
        for (int i = 0; i < 64; ++i) {
            started_thread_t thread;
            if (const char* resource = start_thread(thread, [] {}))
                return "thread " + std::to_string(i) + ": not enough " + resource;
            join_thread(thread);
        }
        return std::string("all started");
    });
    EXPECT_EQ(said, "all started");
}

} // namespace
