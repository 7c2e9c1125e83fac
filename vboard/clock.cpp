// The board clock in real or virtual time (behaviour described in vboard/clock.h).
#include "vboard/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct clock_state {
    bool realtime = false;
    std::atomic<uint64_t> virtual_ns{0};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::atomic<uint64_t> resets{0}; // tells the threads' poll accounts that the clock restarted
    std::vector<vb_time_hook> hooks;
    // One thread at a time runs the hooks; a device that waits inside its own hook must not
    // re-enter them, and a thread that finds them running leaves the devices to that thread.
    std::atomic<bool> in_hooks{false};
};

clock_state& clk()
{
    static clock_state* state = new clock_state;
    return *state;
}

// Real time: the board time up to which this thread's polls have been accounted.
struct poll_account {
    uint64_t resets = 0;
    uint64_t polled_until_ns = 0;
};

thread_local poll_account account;

// Virtual time: this thread's register accesses and sleeps, counted, and its current run of
// reads of one register (idle skip, vboard/clock.h).
struct idle_account {
    uint64_t steps = 0;  // register accesses and sleeps so far
    uint64_t resets = 0; // the run's clock restart
    uint64_t step = 0;   // the run's last read
    uint64_t reg = 0;
    uint32_t value = 0;  // the value of the run's last reads ...
    uint32_t reads = 0;  // ... and how many in a row gave it (0 after a skip)
    uint32_t skips = 0;  // skips in the run
};

thread_local idle_account idle;

// Board time moves forward to t_ns (never back: another thread may have moved it further).
void advance_to(uint64_t t_ns)
{
    std::atomic<uint64_t>& now = clk().virtual_ns;
    uint64_t was = now;
    while (was < t_ns && !now.compare_exchange_weak(was, t_ns)) {
    }
}

void run_hooks()
{
    clock_state& c = clk();
    if (c.in_hooks.exchange(true))
        return;
    const uint64_t now = vb_now_ns();
    for (vb_time_hook hook : c.hooks)
        hook(now);
    c.in_hooks = false;
}

void realtime_poll()
{
    const clock_state& c = clk();
    if (account.resets != c.resets) {
        account.resets = c.resets;
        account.polled_until_ns = 0;
    }
    const uint64_t now = vb_now_ns();
    account.polled_until_ns = std::max(account.polled_until_ns, now) + VB_POLL_NS;
    if (account.polled_until_ns - now >= VB_POLL_BATCH_NS)
        std::this_thread::sleep_for(std::chrono::nanoseconds(account.polled_until_ns - now));
}

} // namespace

void vb_clock_reset(bool realtime)
{
    clock_state& c = clk();
    c.realtime = realtime;
    c.virtual_ns = 0;
    c.start = std::chrono::steady_clock::now();
    ++c.resets;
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
    ++idle.steps;
    if (c.realtime)
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    else
        c.virtual_ns += ns;
    run_hooks();
}

void vb_sleep_until_ns(uint64_t t_ns)
{
    clock_state& c = clk();
    ++idle.steps;
    if (c.realtime) {
        for (uint64_t now = vb_now_ns(); now < t_ns; now = vb_now_ns())
            std::this_thread::sleep_for(std::chrono::nanoseconds(t_ns - now));
    } else {
        advance_to(t_ns);
    }
    run_hooks();
}

void vb_poll_tick()
{
    clock_state& c = clk();
    ++idle.steps;
    if (c.realtime)
        realtime_poll();
    else
        c.virtual_ns += VB_POLL_NS;
    run_hooks();
}

bool vb_clock_idle_read(uint64_t reg_phys, uint32_t value, uint64_t change_ns)
{
    const clock_state& c = clk();
    const bool same_run =
        idle.resets == c.resets && idle.step + 1 == idle.steps && idle.reg == reg_phys;
    if (!same_run)
        idle.skips = 0;
    idle.reads = same_run && idle.value == value ? idle.reads + 1 : 1;
    idle.resets = c.resets;
    idle.step = idle.steps;
    idle.reg = reg_phys;
    idle.value = value;
    if (c.realtime || idle.reads < VB_IDLE_SPIN_READS || idle.skips >= VB_IDLE_SPIN_SKIPS ||
        change_ns == VB_NEVER || change_ns <= vb_now_ns())
        return false;
    idle.reads = 0;
    ++idle.skips;
    advance_to(change_ns);
    run_hooks();
    return true;
}

void vb_clock_add_hook(vb_time_hook hook)
{
    clk().hooks.push_back(hook);
}
