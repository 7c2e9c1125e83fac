// The hardware functions of the virtual board: software models registered under the names of the
// accelerator instances ("w2_zkycrcb2y_1", ...). The hardware-function runtime hands every port
// of a call to the model, one port at a time, in the order the call entry sends them; the model
// checks the port number, the order and the byte count and does the work.
//
// The runtime has already checked where each block lies (runtime buffer, or a registered frame
// store on a scatter-gather mover) before a model sees it, so a model may read and write the
// block in place. Delivery is synchronous: by the time the runtime's send or receive returns, the
// model has taken the port (and, for the last port of a call, produced its result).
//
// Board time (vboard/accel_timing.h): a model states, when it completes a call, how long the call
// takes on the hardware; the registry keeps when each call starts and completes, and tells the
// runtime, which waits for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

enum vb_accel_transfer {
    VB_ACCEL_VALUE,   // a 4-byte integer written into a register of the accelerator
    VB_ACCEL_TABLE,   // a table handed over by its physical address (a register holds it)
    VB_ACCEL_SEND,    // a data block that a data mover sends to the accelerator
    VB_ACCEL_RECEIVE, // a data block that a data mover receives from the accelerator
};

struct vb_accel_port {
    int port;               // port number of the accelerator, 0 being the command port
    vb_accel_transfer kind;
    uint64_t phys;          // VB_ACCEL_TABLE: physical address of the table; otherwise 0
    void* host;             // the integer, the table or the block; written only for a receive
    size_t bytes;           // byte count the caller gave
    uint32_t reg;           // VB_ACCEL_VALUE, VB_ACCEL_TABLE: register offset in the control window
    const char* channel;    // VB_ACCEL_SEND, VB_ACCEL_RECEIVE: the data mover's channel
};

// Returns false when the port violates the accelerator's protocol (unknown port number, out of
// order, wrong byte count); the runtime then reports the transfer as failed.
typedef bool (*vb_accel_handler)(const vb_accel_port& port);
// Back to the power-on state; called before the first port delivered on a newly opened board.
typedef void (*vb_accel_reset)();

// Registers (or replaces) the model of accelerator NAME. Registrations outlive board openings.
void vb_accel_register(const char* name, vb_accel_handler handler, vb_accel_reset reset);

// The completion of one call of a model.
struct vb_accel_completion {
    bool done = false;    // the call is complete: its model has taken its last port
    uint64_t at_ns = 0;   // board time at which the call completes (its start + its duration)
};
typedef std::shared_ptr<const vb_accel_completion> vb_accel_call_ref;

// Called by a model's handler while it takes the last port of a call and accepts it: the call
// takes DURATION_NS of board time on the hardware. A model that never calls it (a test's
// recording model) takes no board time.
void vb_accel_call_takes(uint64_t duration_ns);

// Hands one port to the model of NAME; false when there is no such model or it refused the port.
// CALL, when given, receives the completion record of the call the port belongs to (a call runs
// from a command, port 0, to the port that completes it; a refused port drops the call), which
// is filled in when the call completes; null when the port belongs to no call.
bool vb_accel_deliver(const char* name, const vb_accel_port& port,
                      vb_accel_call_ref* call = nullptr);
