// What the runtime's own parts share.
#pragma once
#include <cstddef>

// True when [p, p + len) lies inside one frame store registered with sds_mmap on this board.
bool rt_in_registered_store(const void* p, size_t len);

void rt_install_signal_handlers();
