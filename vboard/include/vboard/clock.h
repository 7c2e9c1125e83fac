// The board clock. Real time for the interactive demo; virtual time for tests, where a sleep
// advances the clock and returns at once and every busy poll of a register advances it a little,
// so runs are deterministic and no test waits real seconds.
#pragma once
#include <cstdint>

constexpr uint64_t VB_NS_PER_US = 1000;
constexpr uint64_t VB_NS_PER_S = 1000000000;
// Board time that one register access takes in virtual time.
constexpr uint64_t VB_POLL_NS = 1000;

void vb_clock_reset(bool realtime);
uint64_t vb_now_ns();
void vb_sleep_ns(uint64_t ns);
// One busy-poll step (called on every register access).
void vb_poll_tick();

// Devices with timed behaviour (frame boundaries) are told whenever board time has moved.
typedef void (*vb_time_hook)(uint64_t now_ns);
void vb_clock_add_hook(vb_time_hook hook);
