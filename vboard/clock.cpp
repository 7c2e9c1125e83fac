// The board clock in real or virtual time.
#include "vboard/clock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct clock_state {
    bool realtime = false;
    std::atomic<uint64_t> virtual_ns{0};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::vector<vb_time_hook> hooks;
    bool in_hooks = false;
};

clock_state& clk()
{
    static clock_state* state = new clock_state;
    return *state;
}

void run_hooks()
{
    clock_state& c = clk();
    if (c.in_hooks) // a device that waits inside its own hook must not re-enter it
        return;
    c.in_hooks = true;
    const uint64_t now = vb_now_ns();
    for (vb_time_hook hook : c.hooks)
        hook(now);
    c.in_hooks = false;
}

} // namespace

void vb_clock_reset(bool realtime)
{
    clock_state& c = clk();
    c.realtime = realtime;
    c.virtual_ns = 0;
    c.start = std::chrono::steady_clock::now();
    c.hooks.clear();
}

uint64_t vb_now_ns()
{
    clock_state& c = clk();
    if (!c.realtime)
        return c.virtual_ns;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                c.start)
        .count();
}

void vb_sleep_ns(uint64_t ns)
{
    clock_state& c = clk();
    if (c.realtime)
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    else
        c.virtual_ns += ns;
    run_hooks();
}

void vb_poll_tick()
{
    clock_state& c = clk();
    if (c.realtime)
        std::this_thread::yield();
    else
        c.virtual_ns += VB_POLL_NS;
    run_hooks();
}

void vb_clock_add_hook(vb_time_hook hook)
{
    clk().hooks.push_back(hook);
}
