// Board time of the hardware functions: how long a call of an accelerator model takes, and when
// it completes. In virtual time as in real time a call takes this board time, so the hardware
// path's timing line ("Image processing time: ...") shows what the hardware would take.
//
// How long a call takes. A hardware function of this design streams its pictures through
// (dataflow): its data movers feed the input blocks in while its pipeline works, and the block it
// gives back is written out as it is made. So a call takes as long as the slowest of its streams,
// in clocks of the design's clock:
// - the pipeline: the pixels of its picture at the pixels per clock its model states;
// - each data block of its ports: one word of the block's image record a clock on its mover
//   channel, but at most VB_MOVER_BYTES_PER_CLOCK bytes a clock (the mover's memory side), so a
//   block of W words of B bytes takes W x ceil(B / VB_MOVER_BYTES_PER_CLOCK) clocks;
// plus the tables it reads by address before its streams start, VB_TABLE_WORDS_PER_CLOCK 32-bit
// words a clock. Left out, as small beside a picture's milliseconds: the pipeline's fill (a few
// lines), the memory's latency and the processor's register writes of the integer ports (the
// runtime's work, some microseconds a call). The duration is rounded up to whole nanoseconds.
//
// Each model states its own throughput (clock, pixels per clock, mover bytes per clock) as named
// constants in vboard/accel_models.h; the constants below are those of the design as a whole.
// For the system's 1920 x 1080 frame this gives 7.3728 ms for each grey extraction (its 16-byte
// input words, two clocks each through the 64-bit mover), 27.648 ms (and 46 table words) for the
// depth chain (two clocks a pixel) and 7.3728 ms for the output conversion (four pixels a clock):
// 49.77 ms a frame, about 20 frames a second.
//
// When a call completes (kept by the registry, vboard/accel.h):
// - A call starts when its command (port 0) is taken, or when the accelerator's previous call
//   completes if that is later: an accelerator works one call at a time, in the order of their
//   commands (the two grey extractions of a frame, queued at once, run one after the other).
//   The accelerators share no data mover, so calls on different accelerators do not wait for
//   each other.
// - It completes its duration after its start. Every data transfer of the call (the blocks sent
//   and the block received) completes then, as they stream through the pipeline together; a
//   transfer on a register port (an integer, a table's address) completes when it is delivered.
// - The runtime's wait for a transfer returns no earlier than the transfer's completion: in
//   virtual time it moves the board clock there (vb_sleep_until_ns), in real time it sleeps until
//   the board clock reads it. A model computes its result synchronously while the runtime hands
//   it the call's last port (the receive), before any wait of the call, so in real time a wait
//   also returns no earlier than the end of that computation: the call takes the longer of the
//   two.
// - A transfer whose call has not completed when it is waited (its receive never came, the call
//   was refused or dropped, a model that states no duration) is waited at once, as before.
#pragma once
#include <cstdint>

#include "vboard/clock.h"

// The clock of the hardware functions and their data movers: 150 MHz, a clock that pipelined
// designs of this kind (HLS, one result a clock) reach comfortably on the board's logic.
constexpr uint64_t VB_ACCEL_CLOCK_HZ = 150000000;
// A data mover channel's memory side is 64 bits wide (the usual width of such DMA engines on the
// processor's high-performance ports): at most 8 bytes a clock. A wider mover would halve the
// grey extraction's time, whose input words are 16 bytes.
constexpr uint64_t VB_MOVER_BYTES_PER_CLOCK = 8;
// Tables read by address: one 32-bit word a clock.
constexpr uint64_t VB_TABLE_WORDS_PER_CLOCK = 1;

// Board time of CLOCKS clocks at CLOCK_HZ, rounded up to whole nanoseconds.
constexpr uint64_t vb_accel_clocks_ns(uint64_t clocks, uint64_t clock_hz)
{
    return (clocks * VB_NS_PER_S + clock_hz - 1) / clock_hz;
}

// Clocks a mover channel takes for WORDS words of WORD_BYTES bytes at BYTES_PER_CLOCK: one word
// a clock, or more clocks for a word wider than the mover.
constexpr uint64_t vb_mover_clocks(uint64_t words, uint64_t word_bytes, uint64_t bytes_per_clock)
{
    return words * ((word_bytes + bytes_per_clock - 1) / bytes_per_clock);
}
