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
// Idle skip (virtual time only). A poll loop waiting for the next frame would otherwise spend
// tens of thousands of polls, one VB_POLL_NS each, until a frame boundary moves the register it
// reads. As an emulator skips idle time, the clock then jumps to the device's next event instead,
// under a rule that keeps the meaning of a bounded poll loop (N polls cover about N x VB_POLL_NS
// of board time, plus the time up to events that really changed what they read):
// - The device model, on a read of a register that only its own events or software's writes can
//   change, reports the value read and the earliest board time at which that register may read
//   otherwise without any write: its next event that can change it (a frame boundary at which a
//   DMA channel moves to another store). It reports VB_NEVER when no event of its own can change
//   the register (a halted channel, a channel already on its parked store): such a register is
//   never skipped, so a loop that waits for it in vain still gives up after its poll count.
// - The clock skips only when a thread is spinning on the register: its last VB_IDLE_SPIN_READS
//   register accesses, one after the other without a sleep between, were all reads of that
//   register giving the same value (two or three reads in a row are often just two fields of
//   one register; they see what a real board shows them). Board time then moves to the reported
//   event (the hooks run there) and the model reads the register again, at that time, for this
//   same access. A read that skipped starts the count again.
// So every skip ends at an event that can change the register the loop spins on, skips follow
// one another only after the value has changed, and a run stays deterministic: what is skipped
// depends only on the accesses and the board's state.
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

// No event of the device can change the register (idle skip, above).
constexpr uint64_t VB_NEVER = UINT64_MAX;
// Reads of one register in a row, all with the same value, that make a spin (idle skip, above).
constexpr uint32_t VB_IDLE_SPIN_READS = 16;
// A model's read of register reg_phys gave `value`, which no event of its own can change before
// board time change_ns (VB_NEVER: none can). True when the clock skipped to change_ns: the model
// reads the register again and returns what it reads now.
bool vb_clock_idle_read(uint64_t reg_phys, uint32_t value, uint64_t change_ns);

// Devices with timed behaviour (frame boundaries) are told whenever board time has moved.
typedef void (*vb_time_hook)(uint64_t now_ns);
void vb_clock_add_hook(vb_time_hook hook);
