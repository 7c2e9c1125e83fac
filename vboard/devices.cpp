// The board's device windows.
#include "vboard/device.h"

namespace {

const vb_device* const devices[] = {&vb_iic_device, &vb_vtc_device, &vb_vdma_device};

} // namespace

// The match is on the exact base address: an address inside a window but not at its base finds no
// device.
const vb_device* vb_device_at(uint64_t phys)
{
    for (const vb_device* d : devices)
        if (d->phys_base == phys)
            return d;
    return nullptr;
}

void vb_devices_reset()
{
    for (const vb_device* d : devices)
        d->reset();
}
