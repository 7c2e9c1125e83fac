// Fixed-width names used across the system, the drivers and the platform layer.
#pragma once
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t s32;
// As wide as a pointer: mapped register addresses and frame-store addresses.
typedef uintptr_t UINTPTR;
