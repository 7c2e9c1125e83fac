// The hardware functions of the virtual board: software models registered under the names of the
// accelerator instances ("w2_zkycrcb2y_1", ...). The hardware-function runtime hands every port
// of a call to the model, one port at a time, in the order the call entry sends them; the model
// checks the port number, the order and the byte count and does the work.
//
// The runtime has already checked where each block lies (runtime buffer, or a registered frame
// store on a scatter-gather mover) before a model sees it, so a model may read and write the
// block in place. Delivery is synchronous: by the time the runtime's send or receive returns, the
// model has taken the port (and, for the last port of a call, produced its result).
#pragma once
#include <cstddef>
#include <cstdint>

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
// Hands one port to the model of NAME; false when there is no such model or it refused the port.
bool vb_accel_deliver(const char* name, const vb_accel_port& port);
