// The timing controller model (behaviour documented in vboard/vtc_model.h).
#include "vboard/vtc_model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hw/vtc_regs.h"
#include "vboard/board.h"
#include "vboard/clock.h"
#include "vboard/device.h"
#include "vboard/hdmi_rx_model.h"
#include "vboard/source.h"

namespace {

constexpr uint32_t VTC_WINDOW_SIZE = 4096;
// One generator block in 32-bit words; the active copies hold exactly this many, starting at
// VTC_GEN_BASE.
constexpr uint32_t BLOCK_WORDS = VTC_BLOCK_SIZE / 4;
// Marks that no frame start is scheduled; frame_ns also returns it when the active totals give no
// frame.
constexpr uint64_t NO_FRAME = UINT64_MAX;

// regs mirrors the whole register window indexed by offset / 4; active changes only at a frame
// start, so the generator keeps its old timing until then.
struct vtc_state {
    uint32_t regs[VTC_WINDOW_SIZE / 4];
    uint32_t active[BLOCK_WORDS]; // the generator's active copies of its block
    bool reset_stuck;
    uint64_t next_frame_ns;       // the generator's next frame start
};

vtc_state vtc;

uint32_t& reg(uint32_t offset)
{
    return vtc.regs[offset / 4];
}

// Clears every register and active copy and unschedules frames; reset_stuck is left to the caller,
// which sets it afterwards.
void power_on()
{
    std::memset(vtc.regs, 0, sizeof vtc.regs);
    std::memset(vtc.active, 0, sizeof vtc.active);
    vtc.next_frame_ns = NO_FRAME;
}

// A stuck reset keeps the generator stopped whatever the enable bit says.
bool generator_runs()
{
    return (reg(VTC_CTL) & VTC_CTL_GEN_ENABLE) && !vtc.reset_stuck;
}

// Locking also needs the HDMI receiver to be locked.
bool detector_locked()
{
    return (reg(VTC_CTL) & VTC_CTL_DET_ENABLE) && !vtc.reset_stuck && vb_hdmi_rx_locked();
}

bool in_block(uint32_t offset, uint32_t base)
{
    return offset >= base && offset < base + VTC_BLOCK_SIZE;
}

uint32_t first(uint32_t value)
{
    return value & VTC_FIELD_MASK;
}

uint32_t second(uint32_t value)
{
    return (value >> VTC_SECOND_SHIFT) & VTC_FIELD_MASK;
}

// Two fields share one register: the first in the low bits, the second at VTC_SECOND_SHIFT, both
// masked to VTC_FIELD_MASK.
uint32_t pack(uint32_t a, uint32_t b)
{
    return (a & VTC_FIELD_MASK) | ((b & VTC_FIELD_MASK) << VTC_SECOND_SHIFT);
}

uint32_t active(uint32_t offset)
{
    return vtc.active[offset / 4];
}

// Board time of one frame of the active timing at the video clock; NO_FRAME for none.
uint64_t frame_ns()
{
    // Horizontal total times vertical total, both from the active copies; either one being zero
    // (as after power_on) yields NO_FRAME, so nothing is scheduled.
    const uint64_t clocks = uint64_t(first(active(VTC_HSIZE))) * first(active(VTC_VSIZE));
    if (clocks == 0)
        return NO_FRAME;
    // Kept at least 1 ns so a very small total still moves the schedule forward.
    return std::max<uint64_t>(1, clocks * VB_NS_PER_S / VB_VTC_PIXEL_CLOCK_HZ);
}

// A frame start: the active copies take the registers when the update bit is set.
void frame_start(uint64_t now_ns)
{
    if (reg(VTC_CTL) & VTC_CTL_REG_UPDATE)
        std::memcpy(vtc.active, &vtc.regs[VTC_GEN_BASE / 4], sizeof vtc.active);
    const uint64_t period = frame_ns();
    // The next start is timed from the totals just copied, not from the ones the previous frame
    // used.
    vtc.next_frame_ns = period == NO_FRAME ? NO_FRAME : now_ns + period;
}

void on_time(uint64_t now_ns)
{
    if (!generator_runs() || vtc.next_frame_ns == NO_FRAME || now_ns < vtc.next_frame_ns)
        return;
    // However many frames have passed, the last start is the one that counts. The active
    // totals have not changed since the start that scheduled this one, so the period stands.
    const uint64_t period = frame_ns();
    // Jumps to the latest start not after now, e.g. next 100, period 10, now 135: 100 + 35 / 10 ×
    // 10 = 130, which schedules 140; the starts at 100, 110 and 120 never copy registers.
    frame_start(vtc.next_frame_ns + (now_ns - vtc.next_frame_ns) / period * period);
}

// The detector's register at `offset` of its block while it is locked: the source's mode.
uint32_t detected(uint32_t offset)
{
    const vb_source_state& s = vb_source();
    const vb_video_mode& m = s.mode;
    const uint32_t htotal = m.hav + m.hfp + m.hsw + m.hbp;
    const uint32_t vtotal = m.vav + m.vfp + m.vsw + m.vbp;
    // Vertical sync start and end lines, each one below the sum of active, front porch and sync
    // width.
    const uint32_t vsync = pack(m.vav + m.vfp - 1, m.vav + m.vfp + m.vsw - 1);
    switch (offset) {
    case VTC_ACTIVE_SIZE:
        return pack(m.hav, m.vav);
    case VTC_ENCODING:
        return s.interlaced ? VTC_ENC_INTERLACED : 0;
    case VTC_POLARITY:
        return VTC_POL_ACTIVE_CHROMA | VTC_POL_ACTIVE_VIDEO | VTC_POL_HBLANK | VTC_POL_VBLANK |
               (m.hsp ? VTC_POL_HSYNC : 0) | (m.vsp ? VTC_POL_VSYNC : 0);
    case VTC_HSIZE:
        return pack(htotal, 0);
    case VTC_VSIZE:
        // The second field carries the field-1 total only for interlaced sources.
        return pack(vtotal, s.interlaced ? vtotal : 0);
    case VTC_HSYNC:
        return pack(m.hav + m.hfp, m.hav + m.hfp + m.hsw);
    case VTC_F0_VBLANK_H:
        return pack(m.hav, m.hav);
    case VTC_F0_VSYNC_V:
        return vsync;
    case VTC_F1_VBLANK_H:
        return s.interlaced ? pack(m.hav, m.hav) : 0;
    case VTC_F1_VSYNC_V:
        return s.interlaced ? vsync : 0;
    default:
        return 0;
    }
}

uint32_t read(uint32_t offset)
{
    // The reset bit reads back as set while the reset is stuck.
    if (offset == VTC_CTL)
        return reg(VTC_CTL) | (vtc.reset_stuck ? VTC_CTL_RESET : 0);
    // LOCKED always reflects the live detector state; the stored bit is masked out.
    if (offset == VTC_STATUS)
        return (reg(VTC_STATUS) & ~VTC_STATUS_LOCKED) | (detector_locked() ? VTC_STATUS_LOCKED : 0);
    // The detector block reads as zero whenever the detector is not locked.
    if (in_block(offset, VTC_DET_BASE))
        return detector_locked() ? detected(offset - VTC_DET_BASE) : 0;
    return reg(offset);
}

void write(uint32_t offset, uint32_t value)
{
    // Writing the reset bit reinitialises everything instead of storing the value, and draws the
    // stuck-reset fault again.
    if (offset == VTC_CTL && (value & VTC_CTL_RESET)) {
        power_on();
        vtc.reset_stuck = vb_fault("vtc-reset-stuck");
        return;
    }
    // The detector block is read-only; writes to it are dropped.
    if (in_block(offset, VTC_DET_BASE))
        return;
    // Only run-state changes touch the schedule: starting begins a frame now, stopping
    // unschedules, and writes while running leave the next start as it is.
    const bool was_running = generator_runs();
    reg(offset) = value;
    if (!generator_runs())
        vtc.next_frame_ns = NO_FRAME;
    else if (!was_running)
        frame_start(vb_now_ns());
}

void reset()
{
    power_on();
    vtc.reset_stuck = vb_fault("vtc-reset-stuck");
    vb_clock_add_hook(on_time);
}

int32_t field(uint32_t value, bool second_field)
{
    return static_cast<int32_t>(second_field ? second(value) : first(value));
}

// Decodes a generator block (active copies or registers) with the control register's bits.
vb_vtc_timing decode(const uint32_t* block)
{
    const auto gen = [block](uint32_t offset) { return block[offset / 4]; };
    const uint32_t size = gen(VTC_ACTIVE_SIZE);
    const uint32_t hsync = gen(VTC_HSYNC);
    const uint32_t vsync = gen(VTC_F0_VSYNC_V);
    const uint32_t vsize = gen(VTC_VSIZE);
    const uint32_t pol = gen(VTC_POLARITY);
    vb_vtc_timing t{};
    t.enabled = generator_runs();
    t.h_active = field(size, false);
    // Porches come from the sync edges and totals, e.g. active 1920, sync 2008 to 2052, total 2200
    // give front porch 88, sync 44, back porch 148.
    t.h_front_porch = field(hsync, false) - t.h_active;
    t.h_sync_width = field(hsync, true) - field(hsync, false);
    t.h_total = field(gen(VTC_HSIZE), false);
    t.h_back_porch = t.h_total - field(hsync, true);
    t.v_active = field(size, true);
    t.v_front_porch = field(vsync, false) - t.v_active;
    t.v_sync_width = field(vsync, true) - field(vsync, false);
    t.v_total = field(vsize, false);
    t.v_back_porch = t.v_total - field(vsync, true);
    t.v1_total = field(vsize, true);
    t.active_chroma_pol = pol & VTC_POL_ACTIVE_CHROMA;
    t.active_video_pol = pol & VTC_POL_ACTIVE_VIDEO;
    t.field_id_pol = pol & VTC_POL_FIELD_ID;
    t.vblank_pol = pol & VTC_POL_VBLANK;
    t.vsync_pol = pol & VTC_POL_VSYNC;
    t.hblank_pol = pol & VTC_POL_HBLANK;
    t.hsync_pol = pol & VTC_POL_HSYNC;
    t.interlaced = gen(VTC_ENCODING) & VTC_ENC_INTERLACED;
    // Enabled and the source select come from the live control register even when the registers
    // rather than the active copies are decoded.
    t.source_select = reg(VTC_CTL) & VTC_CTL_SRC_MASK;
    return t;
}

} // namespace

vb_vtc_timing vb_vtc_generator()
{
    // The timing the generator uses now, as latched at its last frame start.
    return decode(vtc.active);
}

vb_vtc_timing vb_vtc_generator_registers()
{
    // The timing written so far, which takes effect at a frame start with the update bit set.
    return decode(&vtc.regs[VTC_GEN_BASE / 4]);
}

bool vb_vtc_held_in_reset()
{
    return vtc.reset_stuck;
}

const vb_device vb_vtc_device = {"vtc", VTC_PHYS_BASE, VTC_WINDOW_SIZE, read, write, reset};
