// The timing controller model (behaviour documented in vboard/vtc_model.h).
#include "vboard/vtc_model.h"

#include "hw/vtc_regs.h"
#include "vboard/board.h"
#include "vboard/device.h"

namespace {

constexpr uint32_t VTC_WINDOW_SIZE = 4096;

struct vtc_state {
    uint32_t regs[VTC_WINDOW_SIZE / 4];
    bool reset_stuck;
};

vtc_state vtc;

void power_on()
{
    for (uint32_t& r : vtc.regs)
        r = 0;
}

uint32_t& reg(uint32_t offset)
{
    return vtc.regs[offset / 4];
}

bool generator_runs()
{
    return (reg(VTC_CTL) & VTC_CTL_GEN_ENABLE) && !vtc.reset_stuck;
}

bool in_detector(uint32_t offset)
{
    return offset >= VTC_DET_BASE && offset < VTC_DET_BASE + VTC_BLOCK_SIZE;
}

uint32_t read(uint32_t offset)
{
    if (offset == VTC_CTL)
        return reg(VTC_CTL) | (vtc.reset_stuck ? VTC_CTL_RESET : 0);
    if (offset == VTC_STATUS)
        return (reg(VTC_STATUS) & ~VTC_STATUS_LOCKED) | (generator_runs() ? VTC_STATUS_LOCKED : 0);
    if (in_detector(offset))
        return generator_runs() ? reg(offset - VTC_DET_BASE + VTC_GEN_BASE) : 0;
    return reg(offset);
}

void write(uint32_t offset, uint32_t value)
{
    if (offset == VTC_CTL && (value & VTC_CTL_RESET)) {
        power_on();
        vtc.reset_stuck = vb_fault("vtc-reset-stuck");
        return;
    }
    if (in_detector(offset))
        return;
    reg(offset) = value;
}

void reset()
{
    power_on();
    vtc.reset_stuck = false;
}

int32_t first(uint32_t value)
{
    return static_cast<int32_t>(value & VTC_FIELD_MASK);
}

int32_t second(uint32_t value)
{
    return static_cast<int32_t>((value >> VTC_SECOND_SHIFT) & VTC_FIELD_MASK);
}

uint32_t gen(uint32_t offset)
{
    return reg(VTC_GEN_BASE + offset);
}

} // namespace

vb_vtc_timing vb_vtc_generator()
{
    const uint32_t active = gen(VTC_ACTIVE_SIZE);
    const uint32_t hsync = gen(VTC_HSYNC);
    const uint32_t vsync = gen(VTC_F0_VSYNC_V);
    const uint32_t vsize = gen(VTC_VSIZE);
    const uint32_t pol = gen(VTC_POLARITY);
    vb_vtc_timing t{};
    t.enabled = generator_runs();
    t.h_active = first(active);
    t.h_front_porch = first(hsync) - t.h_active;
    t.h_sync_width = second(hsync) - first(hsync);
    t.h_total = first(gen(VTC_HSIZE));
    t.h_back_porch = t.h_total - second(hsync);
    t.v_active = second(active);
    t.v_front_porch = first(vsync) - t.v_active;
    t.v_sync_width = second(vsync) - first(vsync);
    t.v_total = first(vsize);
    t.v_back_porch = t.v_total - second(vsync);
    t.v1_total = second(vsize);
    t.active_chroma_pol = pol & VTC_POL_ACTIVE_CHROMA;
    t.active_video_pol = pol & VTC_POL_ACTIVE_VIDEO;
    t.field_id_pol = pol & VTC_POL_FIELD_ID;
    t.vblank_pol = pol & VTC_POL_VBLANK;
    t.vsync_pol = pol & VTC_POL_VSYNC;
    t.hblank_pol = pol & VTC_POL_HBLANK;
    t.hsync_pol = pol & VTC_POL_HSYNC;
    t.interlaced = gen(VTC_ENCODING) & VTC_ENC_INTERLACED;
    t.source_select = reg(VTC_CTL) & VTC_CTL_SRC_MASK;
    return t;
}

const vb_device vb_vtc_device = {"vtc", VTC_PHYS_BASE, VTC_WINDOW_SIZE, read, write, reset};
