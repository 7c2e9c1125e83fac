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
// some 33,600 polls of VB_POLL_NS each until a frame boundary moves the register it reads. As an
// emulator skips idle time, the clock jumps to the device's next event instead, under a rule that
// keeps the meaning of a bounded poll loop:
// - The device model, on a read of a register that only its own events or software's writes can
//   change, reports the value read and the earliest board time at which the register may read
//   otherwise without any write: its next event that can change it (a frame boundary at which a
//   DMA channel moves to another store). It reports VB_NEVER when no event of its own can change
//   the register (a halted channel, a channel already on its parked store): such a register is
//   never skipped, so a loop that waits for it in vain still gives up after its poll count.
// - A run is a thread's register accesses one after the other, without a sleep between, that are
//   all reads of one register. The clock skips only when the run's last VB_IDLE_SPIN_READS reads
//   gave the same value (the thread is spinning: two or three reads in a row are often just two
//   fields of one register, and they see what a real board would show them), and at most
//   VB_IDLE_SPIN_SKIPS times a run. Board time then moves to the reported event (the hooks run
//   there) and the model reads the register again, at that time, for this same access; the
//   count of equal reads starts again.
// Hence N polls of one register cover at most N x VB_POLL_NS of board time plus the time up to
// VB_IDLE_SPIN_SKIPS events, each of which could change what they read; without such an event
// exactly N x VB_POLL_NS. What is skipped depends only on the accesses and the board's state, so
// runs stay deterministic.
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
// Waits until board time t_ns, as a sleep does: virtual time moves the clock to t_ns at once
// (never back: another thread may have moved it further), real time sleeps until the board clock
// reads at least t_ns. Returns at once when t_ns has passed. (The runtime waits so for the
// completion of a hardware function's call, vboard/accel_timing.h.)
void vb_sleep_until_ns(uint64_t t_ns);
// One busy-poll step (called on every register access).
void vb_poll_tick();

// Idle skip (above): no event of the device can change the register; the equal reads in a row
// that make a spin; the skips a run may make (a DMA channel visits all its eight stores in as
// many frames, so a loop that has seen that many events is waiting for something else).
constexpr uint64_t VB_NEVER = UINT64_MAX;
constexpr uint32_t VB_IDLE_SPIN_READS = 16;
constexpr uint32_t VB_IDLE_SPIN_SKIPS = 8;
// A model's read of register reg_phys gave `value`, which no event of its own can change before
// board time change_ns (VB_NEVER: none can). True when the clock skipped to change_ns: the model
// reads the register again and returns what it reads now.
bool vb_clock_idle_read(uint64_t reg_phys, uint32_t value, uint64_t change_ns);

// Devices with timed behaviour (frame boundaries) are told whenever board time has moved.
typedef void (*vb_time_hook)(uint64_t now_ns);
void vb_clock_add_hook(vb_time_hook hook);
