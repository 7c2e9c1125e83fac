// Stand-in of the vendor's timing-controller driver operations.
#include "vendor/vtc_driver.h"

#include "hw/vtc_regs.h"
#include "plat/regio.h"
#include "vboard/board.h"
#include "vendor/vendor_assert.h"

// Kept as a macro so that a failed check names the operation's own place.
#define VTC_CHECK_INSTANCE(inst)                                  \
    do {                                                          \
        VENDOR_ASSERT((inst) != nullptr);                         \
        VENDOR_ASSERT((inst)->IsReady == VTC_INSTANCE_READY);     \
    } while (0)

namespace {

// Marks an initialised instance; a zeroed or stale record never carries it by chance.
constexpr u32 VTC_INSTANCE_READY = 0x56544352u;

// Ties one flag of XVtc_Polarity, by member pointer, to its bit in the polarity register, so one
// table serves both XVtc_SetPolarity and XVtc_GetDetectorPolarity.
struct polarity_bit {
    u8 XVtc_Polarity::*flag;
    u32 bit;
};

// Each entry touches only its own bit, so order is free; a flag added here is both written and
// read back.
constexpr polarity_bit polarity_bits[] = {
    {&XVtc_Polarity::FieldIdPol, VTC_POL_FIELD_ID},
    {&XVtc_Polarity::VBlankPol, VTC_POL_VBLANK},
    {&XVtc_Polarity::HBlankPol, VTC_POL_HBLANK},
    {&XVtc_Polarity::VSyncPol, VTC_POL_VSYNC},
    {&XVtc_Polarity::HSyncPol, VTC_POL_HSYNC},
    {&XVtc_Polarity::ActiveVideoPol, VTC_POL_ACTIVE_VIDEO},
    {&XVtc_Polarity::ActiveChromaPol, VTC_POL_ACTIVE_CHROMA},
};

// The same pairing for XVtc_SourceSelect and the source bits of the control register.
struct source_bit {
    u8 XVtc_SourceSelect::*flag;
    u32 bit;
};

// Any nonzero flag, not only 1, sets its bit.
constexpr source_bit source_bits[] = {
    {&XVtc_SourceSelect::HTotalSrc, VTC_CTL_SRC_HTOTAL},
    {&XVtc_SourceSelect::HFrontPorchSrc, VTC_CTL_SRC_HFRONTPORCH},
    {&XVtc_SourceSelect::HSyncSrc, VTC_CTL_SRC_HSYNC},
    {&XVtc_SourceSelect::HBackPorchSrc, VTC_CTL_SRC_HBACKPORCH},
    {&XVtc_SourceSelect::HActiveSrc, VTC_CTL_SRC_HACTIVE},
    {&XVtc_SourceSelect::VTotalSrc, VTC_CTL_SRC_VTOTAL},
    {&XVtc_SourceSelect::VFrontPorchSrc, VTC_CTL_SRC_VFRONTPORCH},
    {&XVtc_SourceSelect::VSyncSrc, VTC_CTL_SRC_VSYNC},
    {&XVtc_SourceSelect::VBackPorchSrc, VTC_CTL_SRC_VBACKPORCH},
    {&XVtc_SourceSelect::VActiveSrc, VTC_CTL_SRC_VACTIVE},
    {&XVtc_SourceSelect::VChromaSrc, VTC_CTL_SRC_VCHROMA},
    {&XVtc_SourceSelect::VBlankPolSrc, VTC_CTL_SRC_VBLANK_POL},
    {&XVtc_SourceSelect::HBlankPolSrc, VTC_CTL_SRC_HBLANK_POL},
    {&XVtc_SourceSelect::VSyncPolSrc, VTC_CTL_SRC_VSYNC_POL},
    {&XVtc_SourceSelect::HSyncPolSrc, VTC_CTL_SRC_HSYNC_POL},
    {&XVtc_SourceSelect::ActiveVideoPolSrc, VTC_CTL_SRC_ACTIVE_VIDEO_POL},
    {&XVtc_SourceSelect::ActiveChromaPolSrc, VTC_CTL_SRC_ACTIVE_CHROMA_POL},
    {&XVtc_SourceSelect::FieldIdPolSrc, VTC_CTL_SRC_FIELD_ID_POL},
    {&XVtc_SourceSelect::InterlacedMode, VTC_CTL_SRC_INTERLACED},
};

// Two values share one register word, the first in the low field and the second shifted up by
// VTC_SECOND_SHIFT; each is masked to VTC_FIELD_MASK first, so a too-large value loses its high
// bits instead of spilling into the other field.
u32 pack(u32 first, u32 second)
{
    return (first & VTC_FIELD_MASK) | ((second & VTC_FIELD_MASK) << VTC_SECOND_SHIFT);
}

// Undoes pack for the low field; second_of below gives the shifted one.
u16 first_of(u32 value)
{
    return static_cast<u16>(value & VTC_FIELD_MASK);
}

u16 second_of(u32 value)
{
    return static_cast<u16>((value >> VTC_SECOND_SHIFT) & VTC_FIELD_MASK);
}

// Offsets are relative to Config.BaseAddress, which XVtc_CfgInitialize sets to the effective
// address.
u32 read_reg(const XVtc* inst, u32 offset)
{
    return reg_read32(inst->Config.BaseAddress + offset);
}

void write_reg(const XVtc* inst, u32 offset, u32 value)
{
    reg_write32(inst->Config.BaseAddress + offset, value);
}

// Read-modify-write of the control register: bits inside mask are replaced by bits and all others
// kept, so enabling the generator leaves the source selection alone, and the reverse.
void write_control_bits(const XVtc* inst, u32 mask, u32 bits)
{
    write_reg(inst, VTC_CTL, (read_reg(inst, VTC_CTL) & ~mask) | bits);
}

} // namespace

// Under the vtc-lookup fault no id is found; otherwise the first entry with the id, as a pointer
// into the table itself.
XVtc_Config* XVtc_LookupConfig(u16 DeviceId)
{
    if (vb_fault("vtc-lookup"))
        return nullptr;
    for (XVtc_Config& config : XVtc_ConfigTable)
        if (config.DeviceId == DeviceId)
            return &config;
    return nullptr;
}

int XVtc_CfgInitialize(XVtc* InstancePtr, XVtc_Config* CfgPtr, UINTPTR EffectiveAddr)
{
    VENDOR_ASSERT(InstancePtr != nullptr);
    VENDOR_ASSERT(CfgPtr != nullptr);
    // Cleared before the step that can fail, so after a failed call the other operations' checks
    // fail on this instance, even if it was ready before.
    InstancePtr->IsReady = 0;
    if (vb_fault("vtc-init"))
        return 1;
    InstancePtr->Config = *CfgPtr;
    // Only the copy gets the effective address; the table entry keeps its own base.
    InstancePtr->Config.BaseAddress = EffectiveAddr;
    InstancePtr->IsReady = VTC_INSTANCE_READY;
    return 0;
}

void XVtc_DisableGenerator(XVtc* InstancePtr)
{
    VTC_CHECK_INSTANCE(InstancePtr);
    write_control_bits(InstancePtr, VTC_CTL_GEN_ENABLE, 0);
}

void XVtc_EnableGenerator(XVtc* InstancePtr)
{
    VTC_CHECK_INSTANCE(InstancePtr);
    write_control_bits(InstancePtr, VTC_CTL_GEN_ENABLE, VTC_CTL_GEN_ENABLE);
}

void XVtc_SetPolarity(XVtc* InstancePtr, XVtc_Polarity* PolarityPtr)
{
    VTC_CHECK_INSTANCE(InstancePtr);
    VENDOR_ASSERT(PolarityPtr != nullptr);
    // The whole register is written from the flags, so any polarity bit not in polarity_bits ends
    // up 0.
    u32 value = 0;
    for (const polarity_bit& p : polarity_bits)
        if (PolarityPtr->*p.flag)
            value |= p.bit;
    write_reg(InstancePtr, VTC_GEN_BASE + VTC_POLARITY, value);
}

void XVtc_SetGenerator(XVtc* InstancePtr, XVtc_Signal* SignalCfgPtr)
{
    VTC_CHECK_INSTANCE(InstancePtr);
    VENDOR_ASSERT(SignalCfgPtr != nullptr);
    // Only origin mode 1 is handled; any other mode fails the assertion.
    VENDOR_ASSERT(SignalCfgPtr->OriginMode == 1);
    const XVtc_Signal& s = *SignalCfgPtr;
    const u32 gen = VTC_GEN_BASE;
    // Both halves hold HFrontPorchStart, and the same word goes to field 0 and field 1.
    const u32 vblank_h = pack(s.HFrontPorchStart, s.HFrontPorchStart);
    // Active size is front porch start minus active start, the vertical one from field 0 alone:
    // e.g. V0 active start 0 and front porch start 1080 give 1080.
    write_reg(InstancePtr, gen + VTC_ACTIVE_SIZE,
              pack(s.HFrontPorchStart - s.HActiveStart, s.V0FrontPorchStart - s.V0ActiveStart));
    write_reg(InstancePtr, gen + VTC_HSIZE, pack(s.HTotal, 0));
    write_reg(InstancePtr, gen + VTC_VSIZE, pack(s.V0Total, s.V1Total));
    write_reg(InstancePtr, gen + VTC_HSYNC, pack(s.HSyncStart, s.HBackPorchStart));
    write_reg(InstancePtr, gen + VTC_F0_VBLANK_H, vblank_h);
    write_reg(InstancePtr, gen + VTC_F0_VSYNC_V, pack(s.V0SyncStart, s.V0BackPorchStart));
    write_reg(InstancePtr, gen + VTC_F1_VBLANK_H, vblank_h);
    write_reg(InstancePtr, gen + VTC_F1_VSYNC_V, pack(s.V1SyncStart, s.V1BackPorchStart));
    // Only the interlaced bit changes; other encoding bits are kept.
    const u32 encoding = read_reg(InstancePtr, gen + VTC_ENCODING) & ~VTC_ENC_INTERLACED;
    write_reg(InstancePtr, gen + VTC_ENCODING, encoding | (s.Interlaced ? VTC_ENC_INTERLACED : 0));
}

void XVtc_SetSource(XVtc* InstancePtr, XVtc_SourceSelect* SourcePtr)
{
    VTC_CHECK_INSTANCE(InstancePtr);
    VENDOR_ASSERT(SourcePtr != nullptr);
    u32 bits = 0;
    for (const source_bit& b : source_bits)
        if (SourcePtr->*b.flag)
            bits |= b.bit;
    // Control bits outside VTC_CTL_SRC_MASK stay as they were.
    write_control_bits(InstancePtr, VTC_CTL_SRC_MASK, bits);
}

void XVtc_GetDetector(XVtc* InstancePtr, XVtc_Signal* SignalCfgPtr)
{
    VTC_CHECK_INSTANCE(InstancePtr);
    VENDOR_ASSERT(SignalCfgPtr != nullptr);
    // The fields are filled as if every active region starts at 0, so each front porch start
    // equals the detected active size.
    VENDOR_ASSERT(SignalCfgPtr->OriginMode == 1);
    const u32 det = VTC_DET_BASE;
    const u32 active = read_reg(InstancePtr, det + VTC_ACTIVE_SIZE);
    const u32 vsize = read_reg(InstancePtr, det + VTC_VSIZE);
    const u32 hsync = read_reg(InstancePtr, det + VTC_HSYNC);
    const u32 f0_vsync = read_reg(InstancePtr, det + VTC_F0_VSYNC_V);
    const u32 f1_vsync = read_reg(InstancePtr, det + VTC_F1_VSYNC_V);
    XVtc_Signal& s = *SignalCfgPtr;
    s.HActiveStart = 0;
    s.HFrontPorchStart = first_of(active);
    s.HSyncStart = first_of(hsync);
    s.HBackPorchStart = second_of(hsync);
    s.HTotal = first_of(read_reg(InstancePtr, det + VTC_HSIZE));
    s.V0ActiveStart = 0;
    s.V0FrontPorchStart = second_of(active);
    s.V0SyncStart = first_of(f0_vsync);
    s.V0BackPorchStart = second_of(f0_vsync);
    s.V0Total = first_of(vsize);
    s.V0ChromaStart = 0;
    s.V1ActiveStart = 0;
    // Field 1 has no active size of its own here; it repeats field 0's vertical size.
    s.V1FrontPorchStart = second_of(active);
    s.V1SyncStart = first_of(f1_vsync);
    s.V1BackPorchStart = second_of(f1_vsync);
    // The vertical size word holds field 0's total low and field 1's high, the way
    // XVtc_SetGenerator packs it.
    s.V1Total = second_of(vsize);
    s.V1ChromaStart = 0;
    s.Interlaced = (read_reg(InstancePtr, det + VTC_ENCODING) & VTC_ENC_INTERLACED) ? 1 : 0;
}

void XVtc_GetDetectorPolarity(XVtc* InstancePtr, XVtc_Polarity* PolarityPtr)
{
    VTC_CHECK_INSTANCE(InstancePtr);
    VENDOR_ASSERT(PolarityPtr != nullptr);
    const u32 value = read_reg(InstancePtr, VTC_DET_BASE + VTC_POLARITY);
    // Every flag in polarity_bits is overwritten with 0 or 1; fields outside the table keep what
    // the caller set.
    for (const polarity_bit& p : polarity_bits)
        PolarityPtr->*p.flag = (value & p.bit) ? 1 : 0;
}
