// A memory-mapped device model: a register window with a read and a write handler, like the
// device models of a machine emulator. Each model keeps its state in a global record of its own.
#pragma once
#include <cstdint>

struct vb_device {
    const char* name;              // "iic", "vtc", "vdma": also the name used by map faults
    uint64_t phys_base;
    uint32_t size;
    uint32_t (*read)(uint32_t offset);
    void (*write)(uint32_t offset, uint32_t value);
    void (*reset)();               // power-on state; called when the board opens
};

extern const vb_device vb_iic_device;
extern const vb_device vb_vtc_device;
extern const vb_device vb_vdma_device;

// The device whose window starts at phys (a window is mapped whole), or null.
const vb_device* vb_device_at(uint64_t phys);
void vb_devices_reset();
