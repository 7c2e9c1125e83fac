// Transfers to and from the hardware functions, and their handles.
#include <cstdint>
#include <cstdio>
#include <utility>

#include "runtime/hw_runtime.h"
#include "runtime_internal.h"
#include "vboard/accel.h"
#include "vboard/clock.h"
#include "vboard/memory.h"

namespace {

// A handle's slot is its serial modulo this count, so after 65536 later transfers its slot holds
// another serial and its wait fails.
constexpr uint64_t HANDLE_SLOTS = 65536;

struct handle_slot {
    uint64_t serial = 0; // the transfer the slot holds now; 0: none
    bool ok = false;
    bool waited = false;
    vb_accel_call_ref call; // a data block's call, whose completion the wait waits for
};

struct handle_table {
    handle_slot slots[HANDLE_SLOTS];
    // Serials start at 1, so that 0 marks an empty slot or a handle that was never recorded.
    uint64_t next_serial = 1;
    unsigned long long failed_waits = 0;
};

// Never destroyed: calls may still be waited during exit.
handle_table& handles()
{
    static handle_table* table = new handle_table;
    return *table;
}

// A data block must lie wholly in one runtime buffer; the scatter-gather mover also accepts a
// registered frame store, and register ports never pass.
bool block_in_place(cf_mover_kind mover, const void* buf, size_t len)
{
    switch (mover) {
    case CF_MOVER_SIMPLE_DMA:
        return vb_is_buffer(buf, len);
    case CF_MOVER_SG_DMA:
        return vb_is_buffer(buf, len) || rt_in_registered_store(buf, len);
    case CF_MOVER_REGISTER:
        break;
    }
    return false;
}

// CALL, when given, receives the call the port belongs to.
bool deliver(const cf_port_t* port, vb_accel_transfer kind, uint64_t phys, const void* buf,
             size_t len, vb_accel_call_ref* call = nullptr)
{
    const vb_accel_port p{port->port, kind, phys, const_cast<void*>(buf), len, port->reg,
                          port->channel};
    return vb_accel_deliver(port->accel, p, call);
}

void record(bool ok, cf_request_handle_t* request, vb_accel_call_ref call = nullptr)
{
    handle_table& t = handles();
    const uint64_t serial = t.next_serial++;
    t.slots[serial % HANDLE_SLOTS] = handle_slot{serial, ok, false, std::move(call)};
    request->serial = serial;
}

} // namespace

void cf_send_i(const cf_port_t* port, const void* buf, size_t len, cf_request_handle_t* request)
{
    bool ok;
    vb_accel_call_ref call;
    // A register port takes the bytes as a value without a buffer check; other movers hand over
    // the block in place and keep its call for the wait.
    if (port->mover == CF_MOVER_REGISTER)
        ok = deliver(port, VB_ACCEL_VALUE, 0, buf, len);
    else
        ok = block_in_place(port->mover, buf, len) &&
             deliver(port, VB_ACCEL_SEND, 0, buf, len, &call);
    // Each transfer records a handle even when it failed, so the failure shows only when the
    // handle is waited for.
    record(ok, request, std::move(call));
}

void cf_send_ref_i(const cf_port_t* port, const void* buf, size_t len, cf_request_handle_t* request)
{
    uint64_t phys = 0;
    // A by-reference send works only over a register port and passes the buffer's physical
    // address, so the buffer must be a runtime buffer.
    const bool ok = port->mover == CF_MOVER_REGISTER && vb_is_buffer(buf, len) &&
                    vb_host_to_phys(buf, &phys) && deliver(port, VB_ACCEL_TABLE, phys, buf, len);
    record(ok, request);
}

void cf_receive_i(const cf_port_t* port, void* buf, size_t len, cf_request_handle_t* request)
{
    vb_accel_call_ref call;
    // A receive over a register port always fails.
    const bool ok = port->mover != CF_MOVER_REGISTER && block_in_place(port->mover, buf, len) &&
                    deliver(port, VB_ACCEL_RECEIVE, 0, buf, len, &call);
    record(ok, request, std::move(call));
}

void cf_wait(cf_request_handle_t request)
{
    handle_table& t = handles();
    handle_slot& slot = t.slots[request.serial % HANDLE_SLOTS];
    // A handle counts as known only while it is non-zero, still in its slot and not yet waited, so
    // a second wait on it fails.
    const bool known = request.serial != 0 && slot.serial == request.serial && !slot.waited;
    if (!known || !slot.ok) {
        // A known failed handle is marked waited; every failing wait, repeated ones included, adds
        // one to failed_waits.
        if (known)
            slot = handle_slot{slot.serial, false, true, nullptr};
        ++t.failed_waits;
        std::fputs("Wait failed\n", stderr);
        return;
    }
    const vb_accel_call_ref call = std::move(slot.call);
    slot = handle_slot{slot.serial, true, true, nullptr};
    // A value transfer has no call and a call that is not done is not waited for; only a completed
    // call moves the wait on to its completion time.
    if (call && call->done)
        vb_sleep_until_ns(call->at_ns); // the data block is through once its call completes
}

// The table is never rebuilt, so this counts failed waits across every board opened since start.
unsigned long long cf_failed_waits(void)
{
    return handles().failed_waits;
}
