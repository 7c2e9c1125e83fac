// The timing-controller driver stand-in against the virtual board's timing-controller model.
#include <fcntl.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <iterator>

#include "adv7611_edid_im.h"
#include "adv7611_im.h"
#include "board_fixture.h"
#include "hdmi_input_fixture.h"
#include "hw/iic_regs.h"
#include "hw/vtc_regs.h"
#include "i2c_im.h"
#include "plat/memdev.h"
#include "plat/regio.h"
#include "vboard/clock.h"
#include "vboard/hdmi_rx_model.h"
#include "vboard/vtc_model.h"
#include "vendor/vtc_driver.h"

namespace {

constexpr size_t WINDOW = 4096;

// Each test gets a fresh board and an instance initialised on the mapped controller window. A test
// that calls start again with faults must initialise the instance again on the new base, as
// StuckResetNeverClears does.
class VtcDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start({}));
        ASSERT_EQ(XVtc_CfgInitialize(&inst, XVtc_LookupConfig(0), base), 0);
    }
    void TearDown() override
    {
        // window stays null when mapping failed, so only a mapping that succeeded is released.
        if (window) {
            EXPECT_EQ(mem_dev_munmap(window, WINDOW), 0);
        }
    }

    // A fresh board with the given faults and the controller's window mapped.
    void start(const std::vector<std::string>& faults)
    {
        // start can run twice in one test, once from SetUp and once with faults, so the previous
        // board's window is released before the new board opens.
        if (window)
            mem_dev_munmap(window, WINDOW);
        window = nullptr;
        open_board(faults);
        // The registers are reached through this mapped address, not the physical one. A zero
        // result means the mapping failed, and the assertion stops the test.
        base = map_device_window(VTC_PHYS_BASE);
        ASSERT_NE(base, 0u);
        window = reinterpret_cast<void*>(base);
    }

    // Each access goes through the board's register I/O and so advances board time.
    u32 reg(u32 offset) { return reg_read32(base + offset); }

    void* window = nullptr;
    UINTPTR base = 0;
    // Value-initialised, so an instance that XVtc_CfgInitialize has not accepted fails the
    // driver's ready check.
    XVtc inst{};
};

// A progressive mode as the system's driver fills it: active area from position 0.

XVtc_Signal progressive(int hav, int hfp, int hsw, int hbp, int vav, int vfp, int vsw, int vbp)
{
    // Each start is the sum of the widths before it. For example, 1920, 88, 44, 148 gives front
    // porch 1920, sync 2008, back porch 2052 and total 2200. The active starts, field-one fields
    // and Interlaced stay zero.
    XVtc_Signal s{};
    s.OriginMode = 1;
    s.HFrontPorchStart = static_cast<u16>(hav);
    s.HSyncStart = static_cast<u16>(hav + hfp);
    s.HBackPorchStart = static_cast<u16>(hav + hfp + hsw);
    s.HTotal = static_cast<u16>(hav + hfp + hsw + hbp);
    s.V0FrontPorchStart = static_cast<u16>(vav);
    s.V0SyncStart = static_cast<u16>(vav + vfp);
    s.V0BackPorchStart = static_cast<u16>(vav + vfp + vsw);
    s.V0Total = static_cast<u16>(vav + vfp + vsw + vbp);
    return s;
}

// Lists the fields one by one, so EXPECT_EQ on two signals compares values rather than record
// bytes and shows which field differs.
std::vector<int> fields(const XVtc_Signal& s)
{
    return {s.OriginMode, s.HActiveStart, s.HFrontPorchStart, s.HSyncStart, s.HBackPorchStart,
            s.HTotal, s.V0ActiveStart, s.V0FrontPorchStart, s.V0SyncStart, s.V0BackPorchStart,
            s.V0Total, s.V0ChromaStart, s.V1ActiveStart, s.V1FrontPorchStart, s.V1SyncStart,
            s.V1BackPorchStart, s.V1Total, s.V1ChromaStart, s.Interlaced};
}

TEST(VtcDriverConfig, LookupAndInitialiseFaults)
{
    // Without faults, lookup returns the table's first entry, and index 1 finds nothing, so device
    // 0 is the only one.
    open_board();
    XVtc_Config* config = XVtc_LookupConfig(0);
    ASSERT_EQ(config, &XVtc_ConfigTable[0]);
    EXPECT_EQ(config->DeviceId, 0);
    EXPECT_EQ(config->BaseAddress, 0x80010000u);
    EXPECT_EQ(XVtc_LookupConfig(1), nullptr);

    // Each open_board starts a fresh board. The "vtc-lookup" fault makes lookup of a valid index
    // return null.
    open_board({"vtc-lookup"});
    EXPECT_EQ(XVtc_LookupConfig(0), nullptr);

    // The "vtc-init" fault makes initialisation return 1 even with the table's own config.
    open_board({"vtc-init"});
    XVtc inst{};
    EXPECT_EQ(XVtc_CfgInitialize(&inst, &XVtc_ConfigTable[0], 0x1000), 1);
}

TEST_F(VtcDriverTest, InitialiseTouchesNoRegister)
{
    // Every register access takes board time; none may happen here.
    const uint64_t before = vb_now_ns();
    XVtc other{};
    ASSERT_EQ(XVtc_CfgInitialize(&other, XVtc_LookupConfig(0), base), 0);
    // Board time advances only on register accesses, so an unchanged clock shows initialisation
    // neither read nor wrote a register.
    EXPECT_EQ(vb_now_ns(), before);
    // The instance keeps the base passed in, which is the mapped address, not the table's physical
    // one.
    EXPECT_EQ(other.Config.BaseAddress, base);
    EXPECT_EQ(other.Config.DeviceId, 0);
    EXPECT_EQ(XVtc_ConfigTable[0].BaseAddress, 0x80010000u); // the table entry is not changed
}

TEST_F(VtcDriverTest, GeneratorTimingReadsBackAsProgrammed)
{
    // Each total is the active size plus three widths, e.g. 1920+88+44+148 = 2200 and 1080+3+5+37
    // = 1125.
    struct Row {
        const char* name;
        int hav, hfp, hsw, hbp, vav, vfp, vsw, vbp;
        int h_total, v_total;
    } rows[] = {
        {"3840x1080p30", 3840, 88, 44, 118, 1080, 3, 5, 132, 4090, 1220},
        {"1920x1080p60", 1920, 88, 44, 148, 1080, 3, 5, 37, 2200, 1125},
        {"640x480p60", 640, 8, 96, 56, 480, 2, 18, 25, 800, 525},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        XVtc_Signal s = progressive(r.hav, r.hfp, r.hsw, r.hbp, r.vav, r.vfp, r.vsw, r.vbp);
        XVtc_SetGenerator(&inst, &s);
        // Reads the generator registers as written, not the values the running generator has
        // taken.
        const vb_vtc_timing t = vb_vtc_generator_registers();
        EXPECT_EQ(t.h_active, r.hav);
        EXPECT_EQ(t.h_front_porch, r.hfp);
        EXPECT_EQ(t.h_sync_width, r.hsw);
        EXPECT_EQ(t.h_back_porch, r.hbp);
        EXPECT_EQ(t.h_total, r.h_total);
        EXPECT_EQ(t.v_active, r.vav);
        EXPECT_EQ(t.v_front_porch, r.vfp);
        EXPECT_EQ(t.v_sync_width, r.vsw);
        EXPECT_EQ(t.v_back_porch, r.vbp);
        EXPECT_EQ(t.v_total, r.v_total);
        // A progressive signal leaves field one's total at zero and interlace off.
        EXPECT_EQ(t.v1_total, 0);
        EXPECT_FALSE(t.interlaced);
    }
}

TEST_F(VtcDriverTest, GeneratorFieldsAreThirteenBitsWithFieldOneAndInterlace)
{
    XVtc_Signal s = progressive(1920, 88, 44, 148, 540, 2, 5, 15);
    // 0x2000 | 2200 is 10392, and the 13-bit field keeps only 2200.
    s.HTotal = 0x2000 | 2200;        // bit 13 is cut off
    s.V0ActiveStart = 0;
    s.V1Total = 563;
    s.V1SyncStart = 0xFFFF;          // must not spill into the end field
    s.V1BackPorchStart = 547;
    s.Interlaced = 7;
    XVtc_SetGenerator(&inst, &s);
    const vb_vtc_timing t = vb_vtc_generator_registers();
    EXPECT_EQ(t.h_total, 2200);
    // 540 + 2 + 5 + 15 = 562.
    EXPECT_EQ(t.v_total, 562);
    EXPECT_EQ(t.v1_total, 563);
    EXPECT_TRUE(t.interlaced);
    // V1SyncStart 0xFFFF is cut to 0x1FFF in the lower field, and V1BackPorchStart 547 lands
    // unchanged in the upper field.
    EXPECT_EQ(reg(VTC_GEN_BASE + VTC_F1_VSYNC_V), 0x1FFFu | (547u << VTC_SECOND_SHIFT));
    // Both halves of this register carry the horizontal front-porch start, 1920.
    EXPECT_EQ(reg(VTC_GEN_BASE + VTC_F0_VBLANK_H), 1920u | (1920u << VTC_SECOND_SHIFT));

    // Any non-zero Interlaced, such as 7 above, turns interlace on, and zero turns it off again.
    s.Interlaced = 0;
    XVtc_SetGenerator(&inst, &s);
    EXPECT_FALSE(vb_vtc_generator_registers().interlaced);
}

TEST_F(VtcDriverTest, EachPolarityFlagReachesItsOwnBit)
{
    // Member pointers pair each driver polarity flag with the model's decoded bit, so one loop
    // covers all seven.
    struct Flag {
        u8 XVtc_Polarity::*in;
        bool vb_vtc_timing::*out;
    } flags[] = {
        {&XVtc_Polarity::ActiveChromaPol, &vb_vtc_timing::active_chroma_pol},
        {&XVtc_Polarity::ActiveVideoPol, &vb_vtc_timing::active_video_pol},
        {&XVtc_Polarity::FieldIdPol, &vb_vtc_timing::field_id_pol},
        {&XVtc_Polarity::VBlankPol, &vb_vtc_timing::vblank_pol},
        {&XVtc_Polarity::VSyncPol, &vb_vtc_timing::vsync_pol},
        {&XVtc_Polarity::HBlankPol, &vb_vtc_timing::hblank_pol},
        {&XVtc_Polarity::HSyncPol, &vb_vtc_timing::hsync_pol},
    };
    // One flag set among cleared ones (as 2: non-zero counts as 1), then one cleared among set.
    for (const bool alone : {true, false}) {
        for (size_t k = 0; k < std::size(flags); ++k) {
            SCOPED_TRACE(testing::Message() << "flag " << k << (alone ? " set" : " cleared"));
            XVtc_Polarity p{};
            for (const Flag& f : flags)
                p.*f.in = alone ? 0 : 1;
            // When alone, only flag k is set, and as 2, so any non-zero must count as set.
            // Otherwise every flag but k is set. Each decoded flag j must then equal (j == k) ==
            // alone, which catches a flag written to another flag's bit.
            p.*flags[k].in = alone ? 2 : 0;
            XVtc_SetPolarity(&inst, &p);
            const vb_vtc_timing t = vb_vtc_generator_registers();
            for (size_t j = 0; j < std::size(flags); ++j)
                EXPECT_EQ(t.*flags[j].out, (j == k) == alone) << "decoded flag " << j;
        }
    }
}

TEST_F(VtcDriverTest, EachSourceFlagReachesItsOwnBitAndKeepsTheControlRest)
{
    struct Flag {
        u8 XVtc_SourceSelect::*in;
        u32 bit;
    } flags[] = {
        {&XVtc_SourceSelect::FieldIdPolSrc, VTC_CTL_SRC_FIELD_ID_POL},
        {&XVtc_SourceSelect::ActiveChromaPolSrc, VTC_CTL_SRC_ACTIVE_CHROMA_POL},
        {&XVtc_SourceSelect::ActiveVideoPolSrc, VTC_CTL_SRC_ACTIVE_VIDEO_POL},
        {&XVtc_SourceSelect::HSyncPolSrc, VTC_CTL_SRC_HSYNC_POL},
        {&XVtc_SourceSelect::VSyncPolSrc, VTC_CTL_SRC_VSYNC_POL},
        {&XVtc_SourceSelect::HBlankPolSrc, VTC_CTL_SRC_HBLANK_POL},
        {&XVtc_SourceSelect::VBlankPolSrc, VTC_CTL_SRC_VBLANK_POL},
        {&XVtc_SourceSelect::VChromaSrc, VTC_CTL_SRC_VCHROMA},
        {&XVtc_SourceSelect::VActiveSrc, VTC_CTL_SRC_VACTIVE},
        {&XVtc_SourceSelect::VBackPorchSrc, VTC_CTL_SRC_VBACKPORCH},
        {&XVtc_SourceSelect::VSyncSrc, VTC_CTL_SRC_VSYNC},
        {&XVtc_SourceSelect::VFrontPorchSrc, VTC_CTL_SRC_VFRONTPORCH},
        {&XVtc_SourceSelect::VTotalSrc, VTC_CTL_SRC_VTOTAL},
        {&XVtc_SourceSelect::HActiveSrc, VTC_CTL_SRC_HACTIVE},
        {&XVtc_SourceSelect::HBackPorchSrc, VTC_CTL_SRC_HBACKPORCH},
        {&XVtc_SourceSelect::HSyncSrc, VTC_CTL_SRC_HSYNC},
        {&XVtc_SourceSelect::HFrontPorchSrc, VTC_CTL_SRC_HFRONTPORCH},
        {&XVtc_SourceSelect::HTotalSrc, VTC_CTL_SRC_HTOTAL},
        {&XVtc_SourceSelect::InterlacedMode, VTC_CTL_SRC_INTERLACED},
    };
    // Control starts with every source bit set plus update and generator-enable. Each SetSource
    // must clear the other source bits but keep these two.
    const u32 rest = VTC_CTL_REG_UPDATE | VTC_CTL_GEN_ENABLE;
    reg_write32(base + VTC_CTL, rest | VTC_CTL_SRC_MASK);
    for (const Flag& f : flags) {
        XVtc_SourceSelect src{};
        // 3 rather than 1, since any non-zero value selects the source.
        src.*f.in = 3;
        XVtc_SetSource(&inst, &src);
        EXPECT_EQ(vb_vtc_generator().source_select, f.bit);
        EXPECT_EQ(reg(VTC_CTL), rest | f.bit);
    }
    // The system's selection: everything from the generator's own registers but two flags.
    XVtc_SourceSelect all{};
    for (const Flag& f : flags)
        all.*f.in = 1;
    all.FieldIdPolSrc = 0;
    all.InterlacedMode = 0;
    // FieldIdPolSrc and InterlacedMode are cleared and every other flag is set. Only those two
    // bits may be missing from the mask.
    XVtc_SetSource(&inst, &all);
    EXPECT_EQ(vb_vtc_generator().source_select,
              VTC_CTL_SRC_MASK & ~(VTC_CTL_SRC_FIELD_ID_POL | VTC_CTL_SRC_INTERLACED));
}

TEST_F(VtcDriverTest, EnableAndDisableTouchOnlyTheGeneratorBit)
{
    // These bits are set before the calls, and neither enable nor disable may change them.
    const u32 others = VTC_CTL_SW_ENABLE | VTC_CTL_REG_UPDATE | VTC_CTL_SRC_HTOTAL | 0x40000000;
    reg_write32(base + VTC_CTL, others);

    XVtc_EnableGenerator(&inst);
    EXPECT_EQ(reg(VTC_CTL), others | VTC_CTL_GEN_ENABLE);
    EXPECT_TRUE(vb_vtc_generator().enabled);

    XVtc_DisableGenerator(&inst);
    EXPECT_EQ(reg(VTC_CTL), others);
    EXPECT_FALSE(vb_vtc_generator().enabled);
}

TEST_F(VtcDriverTest, StatusAndErrorKeepWhatIsWrittenButTheLockedBit)
{
    reg_write32(base + VTC_ERROR, 0xFFFFFFFF);
    reg_write32(base + VTC_STATUS, 0xFFFFFFFF);
    // All ones written to error reads back whole. Status reads back without the locked bit, which
    // only the model drives.
    EXPECT_EQ(reg(VTC_ERROR), 0xFFFFFFFFu);
    EXPECT_EQ(reg(VTC_STATUS), 0xFFFFFFFFu & ~VTC_STATUS_LOCKED);
    // A read-modify-write that clears bits 16 to 21 leaves exactly those bits cleared.
    reg_write32(base + VTC_ERROR, reg(VTC_ERROR) & 0xFFC0FFFF);
    EXPECT_EQ(reg(VTC_ERROR), 0xFFC0FFFFu);
}

// The detector measures the HDMI input, whatever the generator runs: the camera's 3840x1080p30
// (hfp 88, hsw 44, hbp 118, hsp 0; vfp 3, vsw 5, vbp 132, vsp 1), its vertical sync positions one
// line early. Nothing while the detector is off or the input is not locked.
TEST_F(VtcDriverTest, DetectorReportsTheLockedInput)
{
    // The generator runs 640x480 while the detector is read, and none of its values may appear in
    // the read-out.
    XVtc_Signal generator = progressive(640, 8, 96, 56, 480, 2, 18, 25);
    XVtc_SetGenerator(&inst, &generator);
    XVtc_EnableGenerator(&inst);
    XVtc_Signal seen{};
    seen.OriginMode = 1;
    // With the detector off, every field reads zero except OriginMode, which the test set.
    XVtc_GetDetector(&inst, &seen);
    XVtc_Signal nothing{};
    nothing.OriginMode = 1;
    EXPECT_EQ(fields(seen), fields(nothing));

    // The detector is on but there is no HDMI input yet, so HTotal stays 0 and status shows no
    // lock.
    reg_write32(base + VTC_CTL, reg(VTC_CTL) | VTC_CTL_DET_ENABLE);
    XVtc_GetDetector(&inst, &seen);
    EXPECT_EQ(seen.HTotal, 0) << "the receiver is not locked yet";
    EXPECT_EQ(reg(VTC_STATUS) & VTC_STATUS_LOCKED, 0u);

    ASSERT_NO_FATAL_FAILURE(bring_up_hdmi_input());
    seen.HActiveStart = 9; // overwritten: active starts are 0
    XVtc_GetDetector(&inst, &seen);
    XVtc_Signal expected{};
    expected.OriginMode = 1;
    // Horizontal: 3840+88 = 3928, 3928+44 = 3972, 3972+118 = 4090. Vertical sync starts at
    // 1080+3-1 = 1082, back porch at 1082+5 = 1087, and the total is 1080+3+5+132 = 1220.
    expected.HFrontPorchStart = 3840;
    expected.HSyncStart = 3928;
    expected.HBackPorchStart = 3972;
    expected.HTotal = 4090;
    expected.V0FrontPorchStart = 1080;
    expected.V0SyncStart = 1082;
    expected.V0BackPorchStart = 1087;
    expected.V0Total = 1220;
    expected.V1FrontPorchStart = 1080; // one active-size register for both fields
    EXPECT_EQ(fields(seen), fields(expected));
    EXPECT_EQ(reg(VTC_STATUS) & VTC_STATUS_LOCKED, VTC_STATUS_LOCKED);

    XVtc_Polarity seen_pol{};
    XVtc_GetDetectorPolarity(&inst, &seen_pol);
    // ActiveChroma, ActiveVideo, FieldId, VBlank, VSync, HBlank, HSync
    const XVtc_Polarity camera{1, 1, 0, 1, 1, 1, 0};
    // XVtc_Polarity has only u8 members, so memcmp compares just the seven flags.
    EXPECT_EQ(std::memcmp(&seen_pol, &camera, sizeof camera), 0);

    // The detector's size register ignores the write and keeps the measured total.
    reg_write32(base + VTC_DET_BASE + VTC_HSIZE, 1); // read only
    EXPECT_EQ(reg(VTC_DET_BASE + VTC_HSIZE), 4090u);
}

TEST_F(VtcDriverTest, SoftwareResetRestoresPowerOn)
{
    XVtc_Signal s = progressive(1920, 88, 44, 148, 1080, 3, 5, 37);
    XVtc_SetGenerator(&inst, &s);
    XVtc_EnableGenerator(&inst);
    reg_write32(base + VTC_ERROR, 0x30000);
    // After a 1080p60 mode is programmed and enabled and error bits are set, the reset bit returns
    // control, error and generator size to zero and stops the generator.
    reg_write32(base + VTC_CTL, reg(VTC_CTL) | VTC_CTL_RESET);
    EXPECT_EQ(reg(VTC_CTL), 0u);
    EXPECT_EQ(reg(VTC_ERROR), 0u);
    EXPECT_EQ(reg(VTC_GEN_BASE + VTC_HSIZE), 0u);
    EXPECT_FALSE(vb_vtc_generator().enabled);
}

TEST_F(VtcDriverTest, StuckResetNeverClears)
{
    // The faulted board is new, so the instance is initialised again on its base.
    ASSERT_NO_FATAL_FAILURE(start({"vtc-reset-stuck"}));
    ASSERT_EQ(XVtc_CfgInitialize(&inst, XVtc_LookupConfig(0), base), 0);
    reg_write32(base + VTC_CTL, VTC_CTL_RESET);
    // Under the fault, the reset bit stays set through every poll.
    for (int poll = 0; poll < 1000; ++poll)
        ASSERT_EQ(reg(VTC_CTL) & VTC_CTL_RESET, VTC_CTL_RESET);
    reg_write32(base + VTC_CTL, VTC_CTL_GEN_ENABLE);
    // A later control write cannot clear the reset bit; it is ORed into whatever is written.
    EXPECT_EQ(reg(VTC_CTL), VTC_CTL_RESET | VTC_CTL_GEN_ENABLE);
    EXPECT_EQ(reg(VTC_STATUS) & VTC_STATUS_LOCKED, 0u); // held in reset, the generator is still
}

using VtcDriverDeathTest = VtcDriverTest;

TEST_F(VtcDriverDeathTest, FailedArgumentChecksPrintAndAbort)
{
    // The threadsafe style re-runs the test in the child from its start, so SetUp builds the board
    // there again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // fresh is never initialised, so calls on it fail the ready check.
    XVtc fresh{};
    XVtc_Signal progressive_mode = progressive(640, 8, 96, 56, 480, 2, 18, 25);
    XVtc_Signal origin0 = progressive_mode;
    origin0.OriginMode = 0;
    XVtc_Polarity pol{};
    struct Case {
        std::function<void()> call;
        const char* check; // the failed check as printed, as a regular expression
    } cases[] = {
        {[&] { XVtc_CfgInitialize(&fresh, nullptr, base); }, "CfgPtr != nullptr"},
        {[&] { XVtc_SetPolarity(&inst, nullptr); }, "PolarityPtr != nullptr"},
        {[&] { XVtc_SetGenerator(nullptr, &progressive_mode); }, "\\(InstancePtr\\) != nullptr"},
        {[&] { XVtc_GetDetector(&inst, nullptr); }, "SignalCfgPtr != nullptr"},
        {[&] { XVtc_EnableGenerator(&fresh); }, "IsReady == VTC_INSTANCE_READY"},
        {[&] { XVtc_GetDetectorPolarity(&fresh, &pol); }, "IsReady == VTC_INSTANCE_READY"},
        {[&] { XVtc_SetGenerator(&inst, &origin0); }, "OriginMode == 1"},
    };
    for (const Case& c : cases)
        EXPECT_DEATH(c.call(), std::string(c.check) + " at .*vtc_driver\\.cpp:[0-9]+");
}

TEST_F(VtcDriverDeathTest, FailedInitialisationLeavesTheInstanceUnusable)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_NO_FATAL_FAILURE(start({"vtc-init"}));
    // Under "vtc-init", initialisation returns 1, and the next call on the instance dies on the
    // ready check.
    ASSERT_EQ(XVtc_CfgInitialize(&inst, XVtc_LookupConfig(0), base), 1);
    EXPECT_DEATH(XVtc_DisableGenerator(&inst), "IsReady");
}

} // namespace
