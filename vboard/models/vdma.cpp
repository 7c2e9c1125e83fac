// The video DMA engine of the virtual board (see vboard/vdma_model.h for its behaviour).
#include <initializer_list>
#include <mutex>
#include <numeric>

#include "hw/vdma_regs.h"
#include "vboard/board.h"
#include "vboard/clock.h"
#include "vboard/device.h"
#include "vboard/memory.h"
#include "vboard/input_picture.h"
#include "vboard/vdma_model.h"

vb_vdma_state vb_vdma;

namespace {

// Boundaries at board time t: floor(t x HZ / (1e9 x PIXELS)), with the fraction reduced so that
// no product leaves 64 bits.
constexpr uint64_t NS_TIMES_FRAME_CLOCKS = VB_NS_PER_S * VB_VDMA_FRAME_PIXEL_CLOCKS;
constexpr uint64_t RATE_GCD = std::gcd(VB_VDMA_PIXEL_CLOCK_HZ, NS_TIMES_FRAME_CLOCKS);
constexpr uint64_t RATE_NUM = VB_VDMA_PIXEL_CLOCK_HZ / RATE_GCD; // boundaries ...
constexpr uint64_t RATE_DEN = NS_TIMES_FRAME_CLOCKS / RATE_GCD;      // ... per this many ns
static_assert(RATE_DEN < (1ull << 40) && RATE_NUM < (1ull << 20), "frame rate fraction too wide");

// Boundaries simulated one by one at the start and at the end of a long stretch; the stretch
// between them only advances the stores (every store has been visited and checked by then).
constexpr uint64_t STEPS_AT_ENDS = VB_VDMA_STORES;

struct model_flags {
    bool halted_mm2s = false; // vdma-halted:mm2s
    bool halted_s2mm = false; // vdma-halted:s2mm
    bool reset_stuck = false; // vdma-reset-stuck
    bool pictures = true;     // the source delivers pictures (not VBOARD_SOURCE=none)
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

uint32_t stride_of(const vb_vdma_channel& c)
{
    return c.strd_frmdly & VDMA_STRIDE_MASK;
}

uint64_t transfer_len(const vb_vdma_channel& c)
{
    return static_cast<uint64_t>(c.vsize - 1) * stride_of(c) + c.hsize;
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
    if (c.vsize != 0 && !is_halted(c, read) && !c.started) {
        c.started = true;
        c.fresh = true;
    }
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

// Boundary k for one channel: take up the next store and check the transfer.
void channel_boundary(bool read, uint64_t k, pending_pictures* pending)
{
    vb_vdma_channel& c = chan(read);
    if (!c.started || is_halted(c, read))
        return;
    if (c.fresh)
        c.store = (c.cr & VDMA_CR_CIRCULAR) ? 0 : c.park_ref % VB_VDMA_STORES;
    else if (c.cr & VDMA_CR_CIRCULAR)
        c.store = (c.store + 1) % VB_VDMA_STORES;
    else
        c.store = c.park_ref % VB_VDMA_STORES;
    c.fresh = false;
    if (c.vsize == 0 || c.hsize == 0)
        return; // nothing to move
    const uint64_t addr = c.start_addr[c.store];
    if (!vb_phys(addr, transfer_len(c))) {
        // Decode error: the channel stops, nothing is moved.
        c.errors |= VDMA_SR_DMA_DEC_ERR | VDMA_SR_ERR_IRQ;
        c.cr &= ~VDMA_CR_RUN;
        c.started = false;
        return;
    }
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
    } else if (flags.pictures) {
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
        if (!c.started || is_halted(c, read))
            continue;
        if (c.cr & VDMA_CR_CIRCULAR)
            c.store = static_cast<uint32_t>((c.store + n) % VB_VDMA_STORES);
        if (c.vsize == 0 || c.hsize == 0)
            continue;
        c.frames += n;
        if (read)
            vb_vdma.shown.count += n;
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
    }
}

// Boundaries from + 1 .. to.
void run_boundaries(uint64_t from, uint64_t to)
{
    pending_pictures pending;
    for (uint64_t k = from + 1; k <= to; ++k) {
        if (k - from > STEPS_AT_ENDS && to - k >= STEPS_AT_ENDS) {
            const uint64_t last_skipped = to - STEPS_AT_ENDS;
            skip_boundaries(last_skipped - k + 1);
            k = last_skipped;
            continue;
        }
        channel_boundary(false, k, &pending);
        channel_boundary(true, k, &pending);
    }
    draw_pending(pending);
}

void on_time(uint64_t now_ns)
{
    const uint64_t n = vb_vdma_boundaries_at(now_ns);
    std::lock_guard<std::mutex> guard(model_lock());
    if (n <= vb_vdma.boundaries)
        return;
    run_boundaries(vb_vdma.boundaries, n);
    vb_vdma.boundaries = n;
}

uint32_t rd(uint32_t off)
{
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
        flags.pictures = vboard_settings().source != "none";
        vb_vdma = vb_vdma_state{};
        vb_vdma.boundaries = vb_vdma_boundaries_at(vb_now_ns());
    }
    vb_clock_add_hook(on_time);
}

} // namespace

uint64_t vb_vdma_boundaries_at(uint64_t now_ns)
{
    return now_ns / RATE_DEN * RATE_NUM + now_ns % RATE_DEN * RATE_NUM / RATE_DEN;
}

uint64_t vb_vdma_boundary_ns(uint64_t k)
{
    return (k / RATE_NUM) * RATE_DEN + (k % RATE_NUM * RATE_DEN + RATE_NUM - 1) / RATE_NUM;
}

const vb_device vb_vdma_device = {"vdma", VDMA_PHYS_BASE, 4096, rd, wr, rst};
