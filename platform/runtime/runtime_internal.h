// What the runtime's own parts share.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vboard/board.h"

// True when [p, p + len) lies inside one frame store registered with sds_mmap on this board.
bool rt_in_registered_store(const void* p, size_t len);

void rt_install_signal_handlers();

// State of the runtime that belongs to one board: made afresh whenever the board has been opened
// again, and never destroyed (image records hand their buffers back during exit).
template <typename T>
T& rt_per_board()
{
    struct holder {
        uint64_t generation = 0;
        T state;
    };
    static holder* h = new holder;
    const uint64_t generation = vb_board_generation();
    if (h->generation != generation) {
        h->state = T();
        h->generation = generation;
    }
    return h->state;
}
