// Simulated physical memory: the eight frame stores and the runtime's buffers. Anything else is
// not memory on this board: a lookup outside these ranges fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint64_t VB_FB_PHYS_BASE = 0x20000000;
constexpr uint64_t VB_FB_STORE_SIZE = 0x1000000; // 16 MiB
constexpr uint64_t VB_FB_COUNT = 8;
constexpr uint64_t VB_BUFFER_PHYS_BASE = 0x30000000; // runtime buffers are placed from here
constexpr uint64_t VB_BUFFER_PHYS_END = 0x40000000;

// Empties the simulated memory; the frame stores' block is reserved at the first call. False, with
// the system's error text in ERROR, when it cannot be reserved (an address-space limit).
bool vb_memory_reset(std::string* error);
// Host address of [phys, phys + len) when the whole range lies in one simulated region.
uint8_t* vb_phys(uint64_t phys, uint64_t len);
// Physical address of a host address inside simulated memory.
bool vb_host_to_phys(const void* host, uint64_t* phys);

// Runtime buffers: physically contiguous host memory with a physical address of its own.
void* vb_buffer_alloc(size_t len);
bool vb_buffer_free(void* host); // false for an address that is not a live buffer
bool vb_is_buffer(const void* host, size_t len); // [host, host + len) inside one live buffer
