// The port protocol that the three hardware-function models share.
//
// A call is the start command (port 0, the integer 0) followed by every other port of the
// accelerator once: the sends and tables in ascending port number, then the receive of the block
// the accelerator gives back (it comes last because the accelerator can only produce it once
// everything else has arrived). Each port must have the kind, byte count, register offset or
// mover channel of its rule. A data block must agree with the rows, cols and size of its image
// record, which the three ports just before it carried. A table must lie in simulated memory,
// where the accelerator reads it by its physical address.
//
// A violation refuses the port and drops the call: the model waits for a command again. A
// command restarts the call at any time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vboard/accel.h"

constexpr int VB_ACCEL_MAX_PORTS = 32;
constexpr uint32_t VB_ACCEL_COMMAND_REG = 0x08;

// How an accelerator sees an image record: pixels per memory word, bytes per word, and the
// largest picture its hardware was built for.
struct vb_record_shape {
    int pixels_per_word;
    int word_bytes;
    int max_rows;
    int max_cols;
};

// One port of an accelerator, listed in port-number order.
struct vb_port_rule {
    int port;
    vb_accel_transfer kind;
    uint32_t reg;          // VB_ACCEL_VALUE, VB_ACCEL_TABLE: register offset in the control window
    const char* channel;   // VB_ACCEL_SEND, VB_ACCEL_RECEIVE: the data mover's channel
    vb_record_shape shape; // VB_ACCEL_SEND, VB_ACCEL_RECEIVE: the record of the block
    int table_words;       // VB_ACCEL_TABLE: 32-bit words the accelerator reads
};

// An image record as its ports described it.
struct vb_record {
    int rows;
    int cols;
    int size;
};

// What has arrived of the current call.
struct vb_accel_call {
    int taken = 0;                          // ports taken so far; 0: waiting for a command
    int32_t value[VB_ACCEL_MAX_PORTS] = {}; // integers, by port
    const void* in[VB_ACCEL_MAX_PORTS] = {}; // sent blocks and tables (host addresses), by port
    void* out = nullptr;                    // the block to give back
};

enum vb_port_outcome {
    VB_PORT_REFUSED, // the call is dropped
    VB_PORT_TAKEN,   // more ports to come
    VB_PORT_LAST,    // the receive arrived: the call is complete, the model does its work now
};

// Takes port P of a call on an accelerator with COUNT ports described by RULES.
vb_port_outcome vb_accel_take(const vb_port_rule* rules, int count, vb_accel_call& call,
                              const vb_accel_port& p);

// The record whose rows, cols and size travel on ports FIRST, FIRST + 1, FIRST + 2.
vb_record vb_accel_record(const vb_accel_call& call, int first);

// Timing of a complete call (vboard/accel_timing.h): the pixels of a record; the clocks of the
// call's slowest stream, its pipeline (PIPELINE_CLOCKS) or a data block on movers of
// BYTES_PER_CLOCK; and the 32-bit words of its tables.
uint64_t vb_record_pixels(const vb_record& r);
uint64_t vb_accel_stream_clocks(const vb_port_rule* rules, int count, const vb_accel_call& call,
                                uint64_t pipeline_clocks, uint64_t bytes_per_clock);
uint64_t vb_accel_table_words(const vb_port_rule* rules, int count);
