// How a call entry drives an accelerator through the hardware-function runtime. Every call is
// the same sequence on the accelerator's numbered ports: the start command 0 on port 0, waited at
// once; then one transfer per further port in port order, except that the block the accelerator
// gives back is received last (after every send) though it keeps its place in the waiting order.
// A synchronous call then waits for ports 1, 2, ... in order; a queued one hands the same
// transfers, in the same order, to the queue of its id.
#pragma once
#include <cstddef>

#include "runtime/hw_runtime.h"

enum hw_op {
    HW_SEND,     // an integer on a register port, or a block on a data mover
    HW_SEND_REF, // a table handed over by the address of its runtime buffer
    HW_RECEIVE,  // the block the accelerator gives back
};

// The argument of one port.
struct hw_arg {
    hw_op op;
    void* buf;
    size_t bytes;
};

static_assert(sizeof(int) == 4, "integers travel as 4-byte words");

inline hw_arg hw_value(int& value)
{
    return hw_arg{HW_SEND, &value, sizeof value};
}

template <typename T>
hw_arg hw_table(T* table, int words)
{
    return hw_arg{HW_SEND_REF, table, static_cast<size_t>(words) * sizeof(T)};
}

template <class M>
size_t hw_pixel_bytes(const M& m)
{
    return static_cast<size_t>(m.size) * sizeof(typename M::word_type);
}

template <class M>
hw_arg hw_pixels_in(M& m)
{
    return hw_arg{HW_SEND, m.data, hw_pixel_bytes(m)};
}

template <class M>
hw_arg hw_pixels_out(M& m)
{
    return hw_arg{HW_RECEIVE, m.data, hw_pixel_bytes(m)};
}

// A port table lists an accelerator's ports by number, from the command port 0 on.
template <size_t P>
constexpr bool hw_ports_numbered(const cf_port_t (&ports)[P])
{
    for (size_t i = 0; i < P; ++i)
        if (ports[i].port != static_cast<int>(i))
            return false;
    return true;
}

// Sends the command and args[i] on ports[i + 1]; the handles go to requests[i].
void hw_call_start(const cf_port_t* ports, const hw_arg* args, size_t nargs,
                   cf_request_handle_t* requests);

template <size_t P, size_t A>
void hw_call_sync(const cf_port_t (&ports)[P], const hw_arg (&args)[A])
{
    static_assert(P == A + 1, "one argument for every port but the command port");
    cf_request_handle_t requests[A];
    hw_call_start(ports, args, A, requests);
    for (const cf_request_handle_t& request : requests)
        cf_wait(request);
}

template <size_t P, size_t A>
void hw_call_queued(unsigned int id, const cf_port_t (&ports)[P], const hw_arg (&args)[A])
{
    static_assert(P == A + 1, "one argument for every port but the command port");
    cf_request_handle_t requests[A];
    hw_call_start(ports, args, A, requests);
    sds_insert_req(id, requests, static_cast<int>(A));
}
