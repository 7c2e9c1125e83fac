// Register windows mapped on the host: a page without access rights per device window, so that
// only the register seam reaches the device and a stray direct access faults at once.
#pragma once
#include <cstddef>
#include <cstdint>

struct vb_device;

struct host_window {
    uint8_t* host;
    size_t len;
    const vb_device* device;
};

// The window that holds host address p, or null.
const host_window* host_window_of(uintptr_t p);
