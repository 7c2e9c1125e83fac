// Time seam on the virtual board.
#include "plat/ptime.h"

#include "vboard/clock.h"

unsigned int plat_sleep(unsigned int seconds)
{
    vb_sleep_ns(static_cast<uint64_t>(seconds) * VB_NS_PER_S);
    return 0;
}

int plat_usleep(unsigned int usec)
{
    vb_sleep_ns(static_cast<uint64_t>(usec) * VB_NS_PER_US);
    return 0;
}
