// Our own stand-in of the hardware-function runtime: non-cached buffers, registration of mapped
// frame stores, the tick counter, transfers to and from the hardware functions and the queues of
// asynchronous calls. On the host the hardware functions are the virtual board's accelerator
// models (vboard/accel.h).
//
// How it works on the virtual board:
// - A transfer is handed to the accelerator model when it is started (cf_send_i, cf_send_ref_i,
//   cf_receive_i), so the caller's integers may live on its stack; its handle keeps only whether
//   it succeeded, and waiting reports that. There is no interrupt thread.
// - Board time (vboard/accel_timing.h): a call of a hardware function takes the board time its
//   model states, from its command (or from the end of the accelerator's previous call, if that
//   is later). Waiting for a data block of the call (sent or received) returns no earlier than
//   the call's completion: in virtual time the wait moves the board clock there, in real time it
//   sleeps until then (and the model has computed by the time its last port is handed over). A
//   transfer on a register port is complete when it is handed over.
// - Before a block reaches a model the runtime checks where it lies: on a simple DMA mover, and
//   for a table by reference, inside one runtime buffer; on a scatter-gather mover inside one
//   runtime buffer or one frame store registered with sds_mmap. A block elsewhere, a port refused
//   by its model, or an accelerator without a model makes the transfer fail.
// - Handles live in a ring of 65536 records: a handle stays valid until that many later
//   transfers have been started, far more than the two queues can hold (2 x 2048 calls of 8
//   transfers). Waiting on an unknown, expired or already waited handle counts as a failed wait.
// - An integer or table address reaches its model at once. The hardware writes such a register
//   only once bit 4 of its write-status register (0x400 above it) reads 0; a model takes the
//   value whenever it is delivered, so the stand-in has nothing to wait for.
// - Each queue id holds at most 2048 calls. A further call is refused with a message on standard
//   error, and its transfers are waited at once, so no transfer is left behind and nothing hangs.
// - Buffers, registered stores and queues belong to the open board: opening the board again
//   (tests do) starts them afresh, and the allocation count of the fault "alloc:N" with them.
// - The registries are heap objects that are never destroyed: image records hand their buffers
//   back during exit, after static destruction has begun. The runtime writes no trace file.
#pragma once
#include <cstddef>
#include <cstdint>

// Opens the runtime: standard output unbuffered, signal handlers (SIGINT, SIGQUIT, SIGTERM,
// SIGSEGV, SIGBUS: a message on standard error and exit status 255, from the handler itself with
// write and _exit only, so exit handlers do not run; the memory-fault handler runs on a stack of
// its own in the opening thread, so a stack overflow there is reported too), then the board
// settings from the VBOARD_* variables and the virtual board. When the board cannot be opened
// (or under the fault "xlnk") it writes the reason as a line and "ERROR: unable to open xlnk" on
// standard error and ends the process with status 255. The executable calls it after static
// initialisation, just before main (it is linked with --wrap=main); tests call it themselves.
void sds_runtime_open();

void* sds_alloc_non_cacheable(size_t size);
void sds_free(void* memptr);
// Registers [virtual_addr, virtual_addr + size) as the mapping of physical_addr, so that the
// scatter-gather movers accept blocks inside it. Returns virtual_addr (with a null virtual_addr
// the simulated memory's own address of the range), or null when the range is not simulated
// memory at that physical address.
void* sds_mmap(void* physical_addr, size_t size, void* virtual_addr);
// 1050000000 ticks per second of board time.
unsigned long long sds_clock_counter(void);
constexpr unsigned long long SDS_CLOCK_HZ = 1050000000ULL;

enum cf_mover_kind {
    CF_MOVER_REGISTER,   // a 32-bit register of the accelerator's control window
    CF_MOVER_SG_DMA,     // scatter-gather DMA: runtime buffers and registered frame stores
    CF_MOVER_SIMPLE_DMA, // simple DMA: runtime buffers only
};

// One port of an accelerator, as a call entry names it.
struct cf_port_t {
    const char* accel;   // accelerator instance, the name its model is registered under
    int port;            // port number, 0 being the command port
    cf_mover_kind mover;
    uint32_t reg = 0;              // register ports: offset in the accelerator's control window
    const char* channel = nullptr; // DMA ports: the data mover's channel ("dm_2:0", "dm_3")
};

struct cf_request_handle_t {
    uint64_t serial = 0; // 0 is never handed out
};

constexpr unsigned SDS_QUEUE_LIMIT = 2048; // calls per queue id

// Sends len bytes from buf: an integer on a register port, a data block on a DMA port.
void cf_send_i(const cf_port_t* port, const void* buf, size_t len, cf_request_handle_t* request);
// Hands over the physical address of the runtime buffer buf (a table of len bytes) on a register
// port.
void cf_send_ref_i(const cf_port_t* port, const void* buf, size_t len,
                   cf_request_handle_t* request);
// Receives a data block of len bytes into buf on a DMA port.
void cf_receive_i(const cf_port_t* port, void* buf, size_t len, cf_request_handle_t* request);
// Returns once the transfer is complete (a data block: once its call's board time has passed);
// a failed one writes "Wait failed\n" on standard error at once.
void cf_wait(cf_request_handle_t request);
// The number of waits that have failed since the process started. The waits themselves give the
// caller no status; the hardware disparity path compares this count around a frame's calls, so
// that a picture a failed transfer may have left incomplete is handed to no further function.
// This query is the system's one addition to the runtime's calls.
unsigned long long cf_failed_waits(void);

// Queues a call's num transfers under id.
void sds_insert_req(unsigned int id, cf_request_handle_t* reqs, int num);
// Waits, in order, for every transfer of the oldest call queued under id; an empty queue returns
// at once.
void sds_wait(unsigned int id);
