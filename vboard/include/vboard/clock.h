// The board clock. Real time for the interactive demo; virtual time for tests, where a sleep
// advances the clock and returns at once and every busy poll of a register advances it a little,
// so runs are deterministic and no test waits real seconds.
//
// A busy poll costs VB_POLL_NS of board time in both modes. In virtual time it advances the clock
// by that much. In real time each thread keeps account of the board time its polls have used; once
// that runs VB_POLL_BATCH_NS ahead of the wall clock, the poll sleeps until the clock has caught
// up. A poll loop that waits for the board therefore sleeps rather than spins: on a loaded machine
// a spinning loop would give its time slices away one poll at a time.
//
// Clock hooks run on whichever thread moves board time, one thread at a time: a thread that moves
// board time while another runs the hooks, or a hook that moves it itself, runs no hooks.
#pragma once
#include <cstdint>

constexpr uint64_t VB_NS_PER_US = 1000;
constexpr uint64_t VB_NS_PER_S = 1000000000;
// Board time that one register access takes.
constexpr uint64_t VB_POLL_NS = 1000;
// Real time: how far a thread's polls may run ahead of the wall clock before it sleeps.
constexpr uint64_t VB_POLL_BATCH_NS = 100 * VB_NS_PER_US;

void vb_clock_reset(bool realtime);
uint64_t vb_now_ns();
void vb_sleep_ns(uint64_t ns);
// One busy-poll step (called on every register access).
void vb_poll_tick();

// Devices with timed behaviour (frame boundaries) are told whenever board time has moved.
typedef void (*vb_time_hook)(uint64_t now_ns);
void vb_clock_add_hook(vb_time_hook hook);
