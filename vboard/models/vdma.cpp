// The video DMA engine of the virtual board (see vboard/vdma_model.h for its behaviour).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <poll.h>
#include <unistd.h>

#include "hw/vdma_regs.h"
#include "vboard/board.h"
#include "vboard/clock.h"
#include "vboard/device.h"
#include "vboard/hdmi_rx_model.h"
#include "vboard/input_picture.h"
#include "vboard/memory.h"
#include "vboard/source.h"
#include "vboard/vdma_model.h"
#include "vboard/vtc_model.h"

vb_vdma_state vb_vdma;

namespace {

// Products of board times and rates need more than 64 bits.
__extension__ typedef unsigned __int128 wide_t;

// The frame clock: boundary epoch_k passed at board time epoch_ns, and the boundaries after it
// follow at `clocks` pixel clocks of `hz` each.
struct frame_clock {
    uint64_t hz = 1, clocks = 1;
    uint64_t epoch_ns = 0, epoch_k = 0;
};

frame_clock fclock;

// The pixel clock (Hz) and the pixel clocks a frame of the source's mode; never 0.
void source_rate(uint64_t* hz, uint64_t* clocks)
{
    const vb_video_mode& m = vb_source().mode;
    const uint64_t width = uint64_t(m.hav) + m.hfp + m.hsw + m.hbp;
    const uint64_t height = uint64_t(m.vav) + m.vfp + m.vsw + m.vbp;
    *hz = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(m.pclk_mhz * 1e6)));
    *clocks = std::max<uint64_t>(1, width * height);
}

uint64_t boundaries_at(uint64_t now_ns)
{
    const frame_clock& f = fclock;
    if (now_ns <= f.epoch_ns)
        return f.epoch_k;
    const wide_t elapsed = now_ns - f.epoch_ns;
    return f.epoch_k + static_cast<uint64_t>(elapsed * f.hz / (wide_t(VB_NS_PER_S) * f.clocks));
}

uint64_t boundary_ns(uint64_t k)
{
    const frame_clock& f = fclock;
    if (k <= f.epoch_k)
        return f.epoch_ns;
    const wide_t span = wide_t(k - f.epoch_k) * VB_NS_PER_S * f.clocks;
    return f.epoch_ns + static_cast<uint64_t>((span + f.hz - 1) / f.hz);
}

// A new mode of the source: the boundaries go on from the last one passed at the new rate.
void follow_source_rate()
{
    uint64_t hz = 0, clocks = 0;
    source_rate(&hz, &clocks);
    if (hz == fclock.hz && clocks == fclock.clocks)
        return;
    fclock.epoch_ns = boundary_ns(vb_vdma.boundaries);
    fclock.epoch_k = vb_vdma.boundaries;
    fclock.hz = hz;
    fclock.clocks = clocks;
}

// Boundaries simulated one by one at the start and at the end of a long stretch; the stretch
// between them only advances the stores (every store has been visited and checked by then).
constexpr uint64_t STEPS_AT_ENDS = VB_VDMA_STORES;

struct model_flags {
    bool halted_mm2s = false; // vdma-halted:mm2s
    bool halted_s2mm = false; // vdma-halted:s2mm
    bool reset_stuck = false; // vdma-reset-stuck
    bool no_fsync = false;    // vdma-no-fsync
};

model_flags flags;

std::mutex& model_lock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

vb_vdma_channel& chan(bool read)
{
    return read ? vb_vdma.mm2s : vb_vdma.s2mm;
}

bool is_halted(const vb_vdma_channel& c, bool read)
{
    if (c.reset_stuck || !(c.cr & VDMA_CR_RUN))
        return true;
    return read ? flags.halted_mm2s : flags.halted_s2mm;
}

// Whether the channel's frames begin at all: the read channel's need the output's timing, which
// a timing controller held in reset does not give; the write channel's need a frame sync, which a
// design without one does not have.
bool gets_frames(bool read)
{
    return read ? !vb_vtc_held_in_reset() : !flags.no_fsync;
}

uint32_t stride_of(const vb_vdma_channel& c)
{
    return c.strd_frmdly & VDMA_STRIDE_MASK;
}

uint64_t transfer_len(const vb_vdma_channel& c)
{
    return static_cast<uint64_t>(c.vsize - 1) * stride_of(c) + c.hsize;
}

// The rule of the core that the channel's set-up breaks, or null when the core takes it.
const char* setup_fault(const vb_vdma_channel& c, bool read)
{
    if (c.vsize == 0 || c.hsize == 0)
        return "zero size";
    if (stride_of(c) < c.hsize)
        return "stride below the line length";
    if (c.hsize % (read ? VDMA_MM2S_HSIZE_ALIGN : VDMA_S2MM_HSIZE_ALIGN) != 0)
        return "line length not a whole number of bus words";
    if (stride_of(c) % VB_VDMA_WORD_BYTES != 0)
        return "stride not a whole number of memory words";
    for (uint32_t k = 0; k < VB_VDMA_STORES; ++k)
        if (c.start_addr[k] % VB_VDMA_WORD_BYTES != 0)
            return "start address not a whole number of memory words";
    if (!(c.cr & VDMA_CR_CIRCULAR) && c.park_ref >= VB_VDMA_STORES)
        return "park reference beyond the frame stores";
    return nullptr;
}

// The core halts the channel with its internal error.
void refuse(vb_vdma_channel& c, const char* why)
{
    c.errors |= VDMA_SR_DMA_INT_ERR | VDMA_SR_ERR_IRQ;
    c.cr &= ~VDMA_CR_RUN;
    c.started = false;
    c.fresh = false;
    c.refused = why;
}

void reset_channel(vb_vdma_channel& c)
{
    c = vb_vdma_channel{};
    if (flags.reset_stuck) {
        c.reset_stuck = true;
        c.cr = VDMA_CR_RESET;
    }
}

void write_cr(bool read, uint32_t value)
{
    vb_vdma_channel& c = chan(read);
    if (c.reset_stuck)
        return; // still in reset: nothing is taken
    if (value & VDMA_CR_RESET) {
        reset_channel(c);
        return;
    }
    c.cr = value;
    if (!(value & VDMA_CR_RUN)) {
        c.started = false;
        c.fresh = false;
    }
}

void write_vsize(bool read, uint32_t value)
{
    vb_vdma_channel& c = chan(read);
    if (c.reset_stuck)
        return;
    c.vsize = value & VDMA_VSIZE_MASK;
    if (is_halted(c, read) || (c.started && c.vsize != 0))
        return; // a new size of a running channel counts from the next boundary
    if (const char* why = setup_fault(c, read)) {
        refuse(c, why);
        return;
    }
    c.started = true;
    c.fresh = true;
    c.refused = nullptr;
    c.overlaps = 0;
}

// A size or address register of a channel block (offset within the block); false when the
// offset is not one.
bool block_reg(vb_vdma_channel& c, uint32_t off, uint32_t** reg)
{
    if (off == VDMA_SZ_HSIZE)
        *reg = &c.hsize;
    else if (off == VDMA_SZ_STRD_FRMDLY)
        *reg = &c.strd_frmdly;
    else if (off >= VDMA_SZ_START_ADDR0 && off < VDMA_SZ_START_ADDR0 + 4 * VDMA_START_ADDR_SLOTS)
        *reg = &c.start_addr[(off - VDMA_SZ_START_ADDR0) / 4];
    else
        return false;
    return true;
}

// The channel block that holds register off, with the offset within the block.
bool in_block(uint32_t off, bool* read, uint32_t* rel)
{
    constexpr uint32_t BLOCK = VDMA_SZ_START_ADDR0 + 4 * VDMA_START_ADDR_SLOTS;
    if (off >= VDMA_SIZES_MM2S && off < VDMA_SIZES_MM2S + BLOCK) {
        *read = true;
        *rel = off - VDMA_SIZES_MM2S;
        return true;
    }
    if (off >= VDMA_SIZES_S2MM && off < VDMA_SIZES_S2MM + BLOCK) {
        *read = false;
        *rel = off - VDMA_SIZES_S2MM;
        return true;
    }
    return false;
}

uint32_t read_reg(uint32_t off)
{
    bool read = false;
    uint32_t rel = 0;
    uint32_t* reg = nullptr;
    switch (off) {
    case VDMA_MM2S_DMACR:
        return vb_vdma.mm2s.cr;
    case VDMA_S2MM_DMACR:
        return vb_vdma.s2mm.cr;
    case VDMA_MM2S_DMASR:
        return vb_vdma.mm2s.errors | (is_halted(vb_vdma.mm2s, true) ? VDMA_SR_HALTED : 0);
    case VDMA_S2MM_DMASR:
        return vb_vdma.s2mm.errors | (is_halted(vb_vdma.s2mm, false) ? VDMA_SR_HALTED : 0);
    case VDMA_PARKPTR:
        return (vb_vdma.mm2s.park_ref << VDMA_PARK_RD_REF_SHIFT) |
               (vb_vdma.s2mm.park_ref << VDMA_PARK_WR_REF_SHIFT) |
               (vb_vdma.mm2s.store << VDMA_PARK_RD_STORE_SHIFT) |
               (vb_vdma.s2mm.store << VDMA_PARK_WR_STORE_SHIFT);
    case VDMA_S2MM_HSIZE_STATUS:
        return vb_vdma.hsize_status;
    case VDMA_S2MM_VSIZE_STATUS:
        return vb_vdma.vsize_status;
    default:
        break;
    }
    if (in_block(off, &read, &rel)) {
        if (rel == VDMA_SZ_VSIZE)
            return chan(read).vsize;
        if (block_reg(chan(read), rel, &reg))
            return *reg;
    }
    return vb_vdma.other[off / 4];
}

void write_reg(uint32_t off, uint32_t value)
{
    bool read = false;
    uint32_t rel = 0;
    uint32_t* reg = nullptr;
    switch (off) {
    case VDMA_MM2S_DMACR:
        write_cr(true, value);
        return;
    case VDMA_S2MM_DMACR:
        write_cr(false, value);
        return;
    case VDMA_MM2S_DMASR:
        vb_vdma.mm2s.errors &= ~(value & VDMA_MM2S_ERR_MASK);
        return;
    case VDMA_S2MM_DMASR:
        vb_vdma.s2mm.errors &= ~(value & VDMA_S2MM_ERR_MASK);
        return;
    case VDMA_PARKPTR:
        if (!vb_vdma.mm2s.reset_stuck)
            vb_vdma.mm2s.park_ref = (value >> VDMA_PARK_RD_REF_SHIFT) & VDMA_PARK_FIELD_MASK;
        if (!vb_vdma.s2mm.reset_stuck)
            vb_vdma.s2mm.park_ref = (value >> VDMA_PARK_WR_REF_SHIFT) & VDMA_PARK_FIELD_MASK;
        return;
    case VDMA_S2MM_HSIZE_STATUS:
    case VDMA_S2MM_VSIZE_STATUS:
        return; // read only
    default:
        break;
    }
    if (in_block(off, &read, &rel)) {
        if (rel == VDMA_SZ_VSIZE) {
            write_vsize(read, value);
            return;
        }
        if (block_reg(chan(read), rel, &reg)) {
            if (chan(read).reset_stuck)
                return;
            if (rel == VDMA_SZ_HSIZE)
                value &= VDMA_HSIZE_MASK;
            else if (rel == VDMA_SZ_STRD_FRMDLY)
                value &= VDMA_STRIDE_MASK | VDMA_FRMDLY_MASK;
            *reg = value;
            return;
        }
    }
    vb_vdma.other[off / 4] = value;
}

// Picture number per store that the write channel stored during one pass of the hook, drawn
// once at its end.
struct pending_pictures {
    bool any[VB_VDMA_STORES] = {};
    uint64_t frame[VB_VDMA_STORES] = {};
};

// Flags a transfer of the store at addr that runs into the start of another of the channel's
// stores; the first of a channel start is also reported.
void check_overlap(vb_vdma_channel& c, bool read, uint64_t addr)
{
    const uint64_t end = addr + transfer_len(c);
    for (uint32_t k = 0; k < VB_VDMA_STORES; ++k) {
        const uint64_t other = c.start_addr[k];
        if (other <= addr || other >= end)
            continue;
        if (c.overlaps++ == 0)
            std::fprintf(stderr,
                         "vboard: video DMA %s channel: the picture of store %u runs into store %u\n",
                         read ? "read" : "write", c.store, k);
        return;
    }
}

// Boundary k for one channel: take up the next store and check the transfer. A write channel
// stores a picture only when `video` arrives.
void channel_boundary(bool read, uint64_t k, bool video, pending_pictures* pending)
{
    vb_vdma_channel& c = chan(read);
    if (!c.started || is_halted(c, read) || !gets_frames(read))
        return;
    if (const char* why = setup_fault(c, read)) {
        refuse(c, why);
        return;
    }
    if (c.fresh)
        c.store = (c.cr & VDMA_CR_CIRCULAR) ? 0 : c.park_ref;
    else if (c.cr & VDMA_CR_CIRCULAR)
        c.store = (c.store + 1) % VB_VDMA_STORES;
    else
        c.store = c.park_ref;
    c.fresh = false;
    const uint64_t addr = c.start_addr[c.store];
    if (!vb_phys(addr, transfer_len(c))) {
        // Decode error: the channel stops, nothing is moved.
        c.errors |= VDMA_SR_DMA_DEC_ERR | VDMA_SR_ERR_IRQ;
        c.cr &= ~VDMA_CR_RUN;
        c.started = false;
        return;
    }
    check_overlap(c, read, addr);
    ++c.frames;
    c.last_frame = k;
    if (read) {
        vb_vdma_shown& s = vb_vdma.shown;
        s.valid = true;
        s.phys = addr;
        s.store = c.store;
        s.hsize = c.hsize;
        s.vsize = c.vsize;
        s.stride = stride_of(c);
        s.frame = k;
        ++s.count;
    } else if (video) {
        pending->any[c.store] = true;
        pending->frame[c.store] = k;
    }
}

// A stretch of n boundaries in which every running channel has visited all its stores already:
// only the store positions and counts move.
void skip_boundaries(uint64_t n)
{
    for (bool read : {false, true}) {
        vb_vdma_channel& c = chan(read);
        if (!c.started || is_halted(c, read) || !gets_frames(read))
            continue;
        if (c.cr & VDMA_CR_CIRCULAR)
            c.store = static_cast<uint32_t>((c.store + n) % VB_VDMA_STORES);
        c.frames += n;
        if (read)
            vb_vdma.shown.count += n;
    }
}

// Tells VBOARD_FRAME_FD the number of the picture just stored, as a decimal line. Never blocks:
// a reader that falls behind loses lines, not the board its pace. The line is written only when
// the descriptor has room now; a pipe takes a line this short whole or not at all. The
// descriptor's flags stay as they are: the other end may share its open file.
void report_frame(uint64_t frame)
{
    const int fd = vboard_settings().frame_fd;
    if (fd < 0)
        return;
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT))
        return; // dropped; the next picture's line tells the reader where the board is
    char line[24];
    const int n = std::snprintf(line, sizeof line, "%llu\n", static_cast<unsigned long long>(frame));
    if (::write(fd, line, static_cast<size_t>(n)) < 0) {
        // Dropped as above.
    }
}

void draw_pending(const pending_pictures& pending)
{
    const vb_vdma_channel& c = vb_vdma.s2mm;
    for (uint32_t store = 0; store < VB_VDMA_STORES; ++store) {
        if (!pending.any[store])
            continue;
        uint8_t* dst = vb_phys(c.start_addr[store], transfer_len(c));
        if (!dst)
            continue; // checked at the boundary; the registers have not changed since
        vb_input_picture_draw(dst, c.hsize, c.vsize, stride_of(c), pending.frame[store]);
        ++vb_vdma.pictures;
        vb_vdma.hsize_status = c.hsize;
        vb_vdma.vsize_status = c.vsize;
        report_frame(pending.frame[store]);
    }
}

// Boundaries from + 1 .. to.
void run_boundaries(uint64_t from, uint64_t to)
{
    pending_pictures pending;
    const bool video = vb_hdmi_rx_video();
    for (uint64_t k = from + 1; k <= to; ++k) {
        if (k - from > STEPS_AT_ENDS && to - k >= STEPS_AT_ENDS) {
            const uint64_t last_skipped = to - STEPS_AT_ENDS;
            skip_boundaries(last_skipped - k + 1);
            k = last_skipped;
            continue;
        }
        channel_boundary(false, k, video, &pending);
        channel_boundary(true, k, video, &pending);
    }
    draw_pending(pending);
}

void on_time(uint64_t now_ns)
{
    std::lock_guard<std::mutex> guard(model_lock());
    follow_source_rate();
    const uint64_t n = boundaries_at(now_ns);
    if (n <= vb_vdma.boundaries)
        return;
    run_boundaries(vb_vdma.boundaries, n);
    vb_vdma.boundaries = n;
}

// The next board time at which the stores in use may move on their own: the next boundary, when
// a running channel will then take up another store; VB_NEVER when none will (halted or stopped
// channels, a parked channel already on its parked store), so only a write can change them.
uint64_t stores_change_ns()
{
    for (bool read : {false, true}) {
        const vb_vdma_channel& c = chan(read);
        if (!c.started || is_halted(c, read) || !gets_frames(read))
            continue;
        if (c.fresh || (c.cr & VDMA_CR_CIRCULAR) || c.store != c.park_ref)
            return boundary_ns(vb_vdma.boundaries + 1);
    }
    return VB_NEVER;
}

// A thread spinning on the park pointer lets the clock skip to the stores' next move (the idle
// skip of vboard/clock.h). The model's lock is not held meanwhile: the skip runs the clock hooks.
uint32_t rd(uint32_t off)
{
    uint32_t value = 0;
    uint64_t change_ns = VB_NEVER;
    {
        std::lock_guard<std::mutex> guard(model_lock());
        value = read_reg(off);
        if (off != VDMA_PARKPTR)
            return value;
        change_ns = stores_change_ns();
    }
    if (!vb_clock_idle_read(VDMA_PHYS_BASE + off, value, change_ns))
        return value;
    std::lock_guard<std::mutex> guard(model_lock());
    return read_reg(off);
}

void wr(uint32_t off, uint32_t value)
{
    std::lock_guard<std::mutex> guard(model_lock());
    write_reg(off, value);
}

void rst()
{
    {
        std::lock_guard<std::mutex> guard(model_lock());
        flags = model_flags{};
        flags.halted_mm2s = vb_fault("vdma-halted:mm2s");
        flags.halted_s2mm = vb_fault("vdma-halted:s2mm");
        flags.reset_stuck = vb_fault("vdma-reset-stuck");
        flags.no_fsync = vb_fault("vdma-no-fsync");
        vb_vdma = vb_vdma_state{};
        fclock = frame_clock{};
        source_rate(&fclock.hz, &fclock.clocks);
        vb_vdma.boundaries = boundaries_at(vb_now_ns());
    }
    vb_clock_add_hook(on_time);
}

} // namespace

uint64_t vb_vdma_boundaries_at(uint64_t now_ns)
{
    std::lock_guard<std::mutex> guard(model_lock());
    return boundaries_at(now_ns);
}

uint64_t vb_vdma_boundary_ns(uint64_t k)
{
    std::lock_guard<std::mutex> guard(model_lock());
    return boundary_ns(k);
}

const vb_device vb_vdma_device = {"vdma", VDMA_PHYS_BASE, 4096, rd, wr, rst};
