// Register seam on the virtual board: an access is handed to the model of the device whose
// mapped window holds the address. Each access takes a little board time, so busy polls advance.
#include "plat/regio.h"

#include <cstdio>
#include <cstdlib>

#include "vboard/clock.h"
#include "vboard/device.h"
#include "windows.h"

namespace {

const host_window& window_for(UINTPTR addr)
{
    const host_window* w = host_window_of(addr);
    if (!w || addr % 4 != 0) {
        std::fprintf(stderr, "register access at %#lx outside every mapped device window\n",
                     static_cast<unsigned long>(addr));
        std::abort();
    }
    return *w;
}

} // namespace

u32 reg_read32(UINTPTR addr)
{
    const host_window& w = window_for(addr);
    vb_poll_tick();
    return w.device->read(static_cast<uint32_t>(addr - reinterpret_cast<UINTPTR>(w.host)));
}

void reg_write32(UINTPTR addr, u32 value)
{
    const host_window& w = window_for(addr);
    vb_poll_tick();
    w.device->write(static_cast<uint32_t>(addr - reinterpret_cast<UINTPTR>(w.host)), value);
}
