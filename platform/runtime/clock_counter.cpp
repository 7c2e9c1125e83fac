// The free-running tick counter, on board time.
#include "runtime/hw_runtime.h"
#include "vboard/clock.h"

unsigned long long sds_clock_counter(void)
{
    // ticks = ns * 1.05, split so that no intermediate product overflows.
    constexpr uint64_t NS_PER_STEP = 20, TICKS_PER_STEP = 21;
    static_assert(SDS_CLOCK_HZ * NS_PER_STEP == VB_NS_PER_S * TICKS_PER_STEP, "tick rate");
    const uint64_t ns = vb_now_ns();
    return ns / NS_PER_STEP * TICKS_PER_STEP + ns % NS_PER_STEP * TICKS_PER_STEP / NS_PER_STEP;
}
