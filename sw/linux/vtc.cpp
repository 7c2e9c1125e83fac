// Timing-controller driver and the output-mode table.
#include "vtc.h"

#include <cstdio>

#include "hw/vtc_regs.h"
#include "plat/regio.h"

// Row k is output mode timing_sel == k, so the order is part of the interface. vtc_fill_timing
// adds each row's parts into positions. For 1920x1080p60, HTotal = 1920+88+44+148 = 2200 and
// V0Total = 1080+3+5+37 = 1125, and vtc_get_fps gives 148.5e6 / (2200 * 1125) = 60.
const vtc_timing_t vtc_resolutions[VTC_RESOLUTION_COUNT] = {
    // name, vav, vfp, vsw, vbp, vsp, vblp, hav, hfp, hsw, hbp, hsp, hblp, pclk
    {"1920x1080p60", 1080, 3, 5, 37, 1, 1, 1920, 88, 44, 148, 1, 1, 148.5f},
    {"1920x1200p50", 1200, 3, 6, 26, 0, 1, 1920, 49, 32, 79, 0, 1, 128.44f},
    {"1600x1200p50", 1200, 1, 3, 46, 1, 1, 1600, 64, 192, 304, 1, 1, 135.0f},
    {"1680x1050p60", 1050, 3, 6, 21, 0, 1, 1680, 48, 32, 80, 0, 1, 119.23f},
    {"1280x1024p60", 1024, 1, 3, 38, 1, 1, 1280, 48, 112, 248, 1, 1, 108.0f},
    {"1280x720p60", 720, 4, 5, 21, 1, 1, 1280, 110, 40, 220, 1, 1, 74.25f},
    {"1024x768p60", 768, 3, 6, 29, 0, 1, 1024, 24, 136, 160, 0, 1, 65.0f},
    {"800x600p60", 600, 1, 4, 23, 1, 1, 800, 40, 128, 88, 1, 1, 40.0f},
    {"640x480p60", 480, 2, 18, 25, 0, 1, 640, 8, 96, 56, 0, 1, 25.19f},
    {"600x800p60", 800, 1, 4, 24, 1, 1, 600, 40, 128, 37, 1, 1, 40.0f},
    {"3840x1080p30", 1080, 3, 5, 132, 1, 1, 3840, 88, 44, 118, 0, 1, 148.5f},
};

namespace {

UINTPTR reg_addr(const vtc_t* vtc, u32 offset)
{
    return vtc->inst.Config.BaseAddress + offset;
}

// Both vtc_init_gen and vtc_fill_timing call this check, so calling vtc_fill_timing on its own is
// refused in the same way.
bool row_known(const vtc_t* vtc)
{
    if (vtc->timing_sel < VTC_RESOLUTION_COUNT)
        return true;
    std::printf("VTC: no output mode %u in the mode table\n\r",
                static_cast<unsigned>(vtc->timing_sel));
    return false;
}

// The generator's positions are 16-bit, so a sum above 65535 wraps modulo 65536.
u16 sum16(u32 a, u32 b)
{
    return static_cast<u16>(a + b);
}

// Every flag 1 but the field-id polarity and the interlaced mode: the generator takes every
// value from its own registers and runs progressive frames.
XVtc_SourceSelect own_sources()
{
    // Zero-initialised, so the field-id polarity and interlaced sources that are not set below
    // stay 0.
    XVtc_SourceSelect s{};
    s.ActiveChromaPolSrc = 1;
    s.ActiveVideoPolSrc = 1;
    s.HSyncPolSrc = 1;
    s.VSyncPolSrc = 1;
    s.HBlankPolSrc = 1;
    s.VBlankPolSrc = 1;
    s.VChromaSrc = 1;
    s.VActiveSrc = 1;
    s.VBackPorchSrc = 1;
    s.VSyncSrc = 1;
    s.VFrontPorchSrc = 1;
    s.VTotalSrc = 1;
    s.HActiveSrc = 1;
    s.HBackPorchSrc = 1;
    s.HSyncSrc = 1;
    s.HFrontPorchSrc = 1;
    s.HTotalSrc = 1;
    return s;
}

} // namespace

void vtc_init_gen(vtc_t* vtc)
{
    // Checked before the generator is disabled, so an unknown row leaves a running generator
    // running.
    if (!row_known(vtc))
        return;
    XVtc_DisableGenerator(&vtc->inst);
    vtc_fill_timing(vtc);
    vtc_set_timing(vtc);
}

void vtc_fill_timing(vtc_t* vtc)
{
    if (!row_known(vtc))
        return;
    const vtc_timing_t& r = vtc_resolutions[vtc->timing_sel];

    // Progressive frames whose active area starts at position 0.
    XVtc_Signal& s = vtc->signal;
    // Cleared first, so no field of a previous mode or of the detector survives.
    s = XVtc_Signal{};
    s.OriginMode = 1;
    s.HFrontPorchStart = static_cast<u16>(r.hav);
    // Each start is the previous start plus a part. For 1280x720p60, HSyncStart = 1280+110 = 1390,
    // HBackPorchStart = 1430 and HTotal = 1650. Vertically the starts are 724 and 729, and V0Total
    // is 750.
    s.HSyncStart = sum16(r.hav, r.hfp);
    s.HBackPorchStart = sum16(s.HSyncStart, r.hsw);
    s.HTotal = sum16(s.HBackPorchStart, r.hbp);
    s.V0FrontPorchStart = static_cast<u16>(r.vav);
    s.V0SyncStart = sum16(r.vav, r.vfp);
    s.V0BackPorchStart = sum16(s.V0SyncStart, r.vsw);
    s.V0Total = sum16(s.V0BackPorchStart, r.vbp);

    XVtc_Polarity& p = vtc->polarity;
    p.ActiveChromaPol = 1;
    p.ActiveVideoPol = 1;
    p.FieldIdPol = 0;
    p.VBlankPol = static_cast<u8>(r.vblp);
    p.VSyncPol = static_cast<u8>(r.vsp);
    p.HBlankPol = static_cast<u8>(r.hblp);
    p.HSyncPol = static_cast<u8>(r.hsp);

    vtc->src_sel = own_sources();
}

void vtc_set_timing(vtc_t* vtc)
{
    const UINTPTR ctl = reg_addr(vtc, VTC_CTL);
    // Read-modify-write, so the control register's other bits keep their values.
    reg_write32(ctl, reg_read32(ctl) | VTC_CTL_REG_UPDATE);
    XVtc_SetPolarity(&vtc->inst, &vtc->polarity);
    XVtc_SetGenerator(&vtc->inst, &vtc->signal);
    XVtc_SetSource(&vtc->inst, &vtc->src_sel);
    XVtc_EnableGenerator(&vtc->inst);
}

u32 vtc_is_locked(vtc_t* vtc)
{
    const UINTPTR error = reg_addr(vtc, VTC_ERROR);
    const UINTPTR status = reg_addr(vtc, VTC_STATUS);
    // Clears only the lock-loss bits of the error register. The status register is then written
    // back through VTC_STATUS_WRITE_BACK_MASK and read again, and only the locked bit of that read
    // is returned.
    reg_write32(error, reg_read32(error) & ~VTC_ERROR_LOCK_LOSS_MASK);
    reg_write32(status, reg_read32(status) & VTC_STATUS_WRITE_BACK_MASK);
    return reg_read32(status) & VTC_STATUS_LOCKED;
}

u32 vtc_get_status(vtc_t* vtc)
{
    return reg_read32(reg_addr(vtc, VTC_STATUS));
}

u32 vtc_get_error(vtc_t* vtc)
{
    return reg_read32(reg_addr(vtc, VTC_ERROR));
}

void vtc_reset(vtc_t* vtc)
{
    const UINTPTR ctl = reg_addr(vtc, VTC_CTL);
    // The driver sets the reset bit and then waits for the controller to clear it.
    reg_write32(ctl, reg_read32(ctl) | VTC_CTL_RESET);
    // Bounded: a core held in reset must not hold the main thread for ever.
    for (u32 poll = 0; poll < VTC_RESET_POLLS; ++poll)
        if (!(reg_read32(ctl) & VTC_CTL_RESET))
            return;
    std::printf("VTC reset did not complete\n\r");
}

void vtc_get_timing(vtc_t* vtc)
{
    XVtc_Signal& s = vtc->signal;
    // The records are zeroed, and src_sel is set to the generator's own sources. A later
    // vtc_set_timing would then program the generator with the detected values.
    s = XVtc_Signal{};
    s.OriginMode = 1;
    vtc->polarity = XVtc_Polarity{};
    vtc->src_sel = own_sources();

    XVtc_GetDetector(&vtc->inst, &s);
    XVtc_GetDetectorPolarity(&vtc->inst, &vtc->polarity);

    // A total below the active width cannot be right; the sync start then bounds the active part.
    if (s.HTotal < s.HFrontPorchStart)
        s.HFrontPorchStart = s.HSyncStart;
    // Moves the vertical sync and back-porch starts one line later. vtc_print_timing therefore
    // reports vfp one line larger and vbp one line smaller, with vsw unchanged.
    s.V0SyncStart = static_cast<u16>(s.V0SyncStart + 1);
    s.V0BackPorchStart = static_cast<u16>(s.V0BackPorchStart + 1);
}

float vtc_get_fps(vtc_t* vtc, float pclk)
{
    // The totals are 16-bit, so their product always fits in 32 bits.
    const u32 frame = static_cast<u32>(vtc->signal.HTotal) * vtc->signal.V0Total;
    return (pclk * 1000000.0f) / static_cast<float>(frame);
}

void vtc_print_timing(vtc_t* vtc)
{
    const XVtc_Signal& s = vtc->signal;
    const XVtc_Polarity& p = vtc->polarity;
    std::printf("VTC Video Signal Information\n\r");
    // The porch and sync widths are differences between consecutive starts. This reverses the sums
    // made in vtc_fill_timing.
    std::printf("\tHSYNC Timing     = hav=%04d, hfp=%02d, hsw=%02d(hsp=%d), hbp=%03d\n\r",
                s.HFrontPorchStart, s.HSyncStart - s.HFrontPorchStart,
                s.HBackPorchStart - s.HSyncStart, p.HSyncPol, s.HTotal - s.HBackPorchStart);
    std::printf("\tVSYNC Timing     = vav=%04d, vfp=%02d, vsw=%02d(vsp=%d), vbp=%03d\n\r",
                s.V0FrontPorchStart, s.V0SyncStart - s.V0FrontPorchStart,
                s.V0BackPorchStart - s.V0SyncStart, p.VSyncPol, s.V0Total - s.V0BackPorchStart);
    // The front-porch starts are the active width and height.
    std::printf("\tVideo Dimensions = %d x %d\n\r", s.HFrontPorchStart, s.V0FrontPorchStart);
}
