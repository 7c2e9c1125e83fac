// The timing-controller driver and its mode table against the board's timing-controller model.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "adv7611_edid_im.h"
#include "adv7611_im.h"
#include "board_fixture.h"
#include "hdmi_input_fixture.h"
#include "hw/iic_regs.h"
#include "hw/vtc_regs.h"
#include "i2c_im.h"
#include "plat/regio.h"
#include "vboard/clock.h"
#include "vboard/hdmi_rx_model.h"
#include "vboard/source.h"
#include "vboard/vtc_model.h"
#include "vtc.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Maps the controller window for each board opened, unmaps it in TearDown and before every reopen,
// and initialises a fresh vtc_t on it.
class VtcTiming : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open({})); }
    void TearDown() override { unmap(); }

    void open(const std::vector<std::string>& faults)
    {
        // open can run twice in one test, so the previous board's window is released first.
        unmap();
        open_board(faults);
        base = map_device_window(VTC_PHYS_BASE);
        ASSERT_NE(base, 0u);
        vtc = vtc_t{};
        ASSERT_EQ(XVtc_CfgInitialize(&vtc.inst, XVtc_LookupConfig(0), base), 0);
    }

    void unmap()
    {
        // base stays 0 when mapping failed, so only a mapping that succeeded is unmapped.
        if (base) {
            EXPECT_EQ(mem_dev_munmap(reinterpret_cast<void*>(base), 4096), 0);
        }
        base = 0;
    }

    void init_row(u8 row)
    {
        // vtc_init_gen takes its row from timing_sel.
        vtc.timing_sel = row;
        vtc_init_gen(&vtc);
    }

    u32 reg(u32 offset) { return reg_read32(base + offset); }
    void enable_detector() { reg_write32(base + VTC_CTL, reg(VTC_CTL) | VTC_CTL_DET_ENABLE); }


    // Field by field: the records have padding.
    static std::vector<int> signal_fields(const XVtc_Signal& s)
    {
        // Covers the field-zero and horizontal fields and Interlaced, but not field one.
        return {s.OriginMode, s.HActiveStart, s.HFrontPorchStart, s.HSyncStart,
                s.HBackPorchStart, s.HTotal, s.V0ActiveStart, s.V0FrontPorchStart,
                s.V0SyncStart, s.V0BackPorchStart, s.V0Total, s.V0ChromaStart, s.Interlaced};
    }
    static std::vector<int> polarity_fields(const XVtc_Polarity& p)
    {
        return {p.ActiveChromaPol, p.ActiveVideoPol, p.FieldIdPol, p.VBlankPol, p.VSyncPol,
                p.HBlankPol, p.HSyncPol};
    }
    static std::vector<int> generator_fields(const vb_vtc_timing& g)
    {
        return {g.enabled, g.h_active, g.h_front_porch, g.h_sync_width, g.h_back_porch,
                g.h_total, g.v_active, g.v_front_porch, g.v_sync_width, g.v_back_porch,
                g.v_total, g.hsync_pol, g.vsync_pol, static_cast<int>(g.source_select)};
    }

    UINTPTR base = 0;
    vtc_t vtc{};
};

// The output-mode table as the mode list gives it: name, then vav, vfp, vsw, vbp, vsp, vblp,
// hav, hfp, hsw, hbp, hsp, hblp, pixel clock in MHz.
struct listed_mode {
    const char* name;
    int vav, vfp, vsw, vbp, vsp, vblp, hav, hfp, hsw, hbp, hsp, hblp;
    float pclk;
    // For example, 148.5 MHz over 2200 × 1125 gives 60.0, and 40 MHz over 1056 × 628 gives about
    // 60.32.
    float fps; // the pixel clock over the frame's totals
};
// Rows must stay in the order of vtc_resolutions, since the test indexes both by the same row.
const listed_mode LISTED_MODES[] = {
    {"1920x1080p60", 1080, 3, 5, 37, 1, 1, 1920, 88, 44, 148, 1, 1, 148.5f, 60.0f},
    {"1920x1200p50", 1200, 3, 6, 26, 0, 1, 1920, 49, 32, 79, 0, 1, 128.44f, 50.0f},
    {"1600x1200p50", 1200, 1, 3, 46, 1, 1, 1600, 64, 192, 304, 1, 1, 135.0f, 50.0f},
    {"1680x1050p60", 1050, 3, 6, 21, 0, 1, 1680, 48, 32, 80, 0, 1, 119.23f, 60.0f},
    {"1280x1024p60", 1024, 1, 3, 38, 1, 1, 1280, 48, 112, 248, 1, 1, 108.0f, 60.02f},
    {"1280x720p60", 720, 4, 5, 21, 1, 1, 1280, 110, 40, 220, 1, 1, 74.25f, 60.0f},
    {"1024x768p60", 768, 3, 6, 29, 0, 1, 1024, 24, 136, 160, 0, 1, 65.0f, 60.0f},
    {"800x600p60", 600, 1, 4, 23, 1, 1, 800, 40, 128, 88, 1, 1, 40.0f, 60.32f},
    {"640x480p60", 480, 2, 18, 25, 0, 1, 640, 8, 96, 56, 0, 1, 25.19f, 59.98f},
    {"600x800p60", 800, 1, 4, 24, 1, 1, 600, 40, 128, 37, 1, 1, 40.0f, 59.94f},
    {"3840x1080p30", 1080, 3, 5, 132, 1, 1, 3840, 88, 44, 118, 0, 1, 148.5f, 29.76f},
};

TEST_F(VtcTiming, EveryModeRowRunsAsListed)
{
    static_assert(std::size(LISTED_MODES) == VTC_RESOLUTION_COUNT, "eleven modes");
    // Every source bit except field-id polarity and interlace, the same selection the driver test
    // checks.
    const u32 own_sources = VTC_CTL_SRC_MASK & ~(VTC_CTL_SRC_FIELD_ID_POL | VTC_CTL_SRC_INTERLACED);
    for (u8 row = 0; row < VTC_RESOLUTION_COUNT; ++row) {
        const listed_mode& m = LISTED_MODES[row];
        SCOPED_TRACE(m.name);
        EXPECT_STREQ(vtc_resolutions[row].name, m.name);
        EXPECT_FLOAT_EQ(vtc_resolutions[row].pclk, m.pclk);

        init_row(row);
        const vb_vtc_timing g = vb_vtc_generator();
        EXPECT_TRUE(g.enabled);
        EXPECT_EQ(g.h_active, m.hav);
        EXPECT_EQ(g.h_front_porch, m.hfp);
        EXPECT_EQ(g.h_sync_width, m.hsw);
        EXPECT_EQ(g.h_back_porch, m.hbp);
        EXPECT_EQ(g.v_active, m.vav);
        EXPECT_EQ(g.v_front_porch, m.vfp);
        EXPECT_EQ(g.v_sync_width, m.vsw);
        EXPECT_EQ(g.v_back_porch, m.vbp);
        EXPECT_EQ(g.hsync_pol, m.hsp != 0);
        EXPECT_EQ(g.vsync_pol, m.vsp != 0);
        EXPECT_EQ(g.hblank_pol, m.hblp != 0);
        EXPECT_EQ(g.vblank_pol, m.vblp != 0);
        // Every row sets active chroma and video polarity high, field id low, and stays
        // progressive.
        EXPECT_TRUE(g.active_chroma_pol);
        EXPECT_TRUE(g.active_video_pol);
        EXPECT_FALSE(g.field_id_pol);
        EXPECT_FALSE(g.interlaced);
        EXPECT_EQ(g.source_select, own_sources);
        // vtc_get_fps must match the listed rate within 0.01.
        EXPECT_NEAR(vtc_get_fps(&vtc, m.pclk), m.fps, 0.01);
    }
}

TEST_F(VtcTiming, Row10)
{
    init_row(10);
    const XVtc_Signal& s = vtc.signal;
    EXPECT_EQ(s.HFrontPorchStart, 3840);
    EXPECT_EQ(s.HSyncStart, 3928);
    EXPECT_EQ(s.HBackPorchStart, 3972);
    EXPECT_EQ(s.HTotal, 4090);
    EXPECT_EQ(s.V0FrontPorchStart, 1080);
    // The generator's vertical sync starts at 1080+3 = 1083, one line later than the detector
    // reports for the same mode.
    EXPECT_EQ(s.V0SyncStart, 1083);
    EXPECT_EQ(s.V0BackPorchStart, 1088);
    EXPECT_EQ(s.V0Total, 1220);
    // 148.5e6 / (4090 × 1220) ≈ 29.76.
    EXPECT_NEAR(vtc_get_fps(&vtc, 148.5f), 148.5e6 / (4090.0 * 1220.0), 1e-3);

    CaptureStdout();
    vtc_print_timing(&vtc);
    // Vertical porch and sync widths print with two digits (03, 05), and each line ends in \n\r.
    EXPECT_EQ(GetCapturedStdout(),
              "VTC Video Signal Information\n\r"
              "\tHSYNC Timing     = hav=3840, hfp=88, hsw=44(hsp=0), hbp=118\n\r"
              "\tVSYNC Timing     = vav=1080, vfp=03, vsw=05(vsp=1), vbp=132\n\r"
              "\tVideo Dimensions = 3840 x 1080\n\r");
}

// Whether the generator ran when each register access of the call began.
std::vector<bool> enabled_at_access;

void record_enabled(uint64_t)
{
    // The hook runs before each register access, so each entry records whether the generator ran
    // when that access began.
    enabled_at_access.push_back(vb_vtc_generator().enabled);
}

TEST_F(VtcTiming, GeneratorIsStoppedWhileProgrammedAndEnabledByTheLastWrite)
{
    init_row(10);
    enabled_at_access.clear();
    vb_clock_add_hook(record_enabled); // runs before every register access
    init_row(0);
    const std::vector<bool> seen = enabled_at_access;
    ASSERT_FALSE(seen.empty());
    size_t k = 0;
    // This skips the accesses made while the old mode still ran.
    while (k < seen.size() && seen[k])
        ++k;
    ASSERT_LT(k, seen.size()) << "the generator was never stopped";
    // From the first access with the generator stopped, every later access must also see it
    // stopped. That makes the enable the call's last register write.
    for (; k < seen.size(); ++k)
        EXPECT_FALSE(seen[k]) << "access " << k << " after the generator was enabled";
    const vb_vtc_timing g = vb_vtc_generator();
    EXPECT_TRUE(g.enabled);
    // Row 0's totals, 2200 × 1125, are now running.
    EXPECT_EQ(g.h_total, 2200);
    EXPECT_EQ(g.v_total, 1125);
}

// Locked is the detector's lock to the HDMI input.
TEST_F(VtcTiming, LockedIsBit8AsReadAfterTheWriteBack)
{
    init_row(10);
    reg_write32(base + VTC_ERROR, 0xFFFFFFFF);
    reg_write32(base + VTC_STATUS, 0xFFFFFFFF);
    // All ones were written, yet the locked bit 0x100 stays clear while the detector is off.
    EXPECT_EQ(vtc_is_locked(&vtc), 0u); // the detector is off
    EXPECT_EQ(vtc_get_error(&vtc), 0xFFC0FFFFu);
    EXPECT_EQ(vtc_get_status(&vtc), 0x0000C0FFu);

    enable_detector();
    ASSERT_NO_FATAL_FAILURE(bring_up_hdmi_input());
    EXPECT_EQ(vtc_is_locked(&vtc), 0x100u);
    // Once the detector locks, status gains only bit 8: 0xC0FF becomes 0xC1FF.
    EXPECT_EQ(vtc_get_status(&vtc), 0x0000C1FFu);
}

TEST_F(VtcTiming, RowOutsideTheTableIsRefused)
{
    init_row(10);
    const XVtc_Signal signal = vtc.signal;
    const vb_vtc_timing before = vb_vtc_generator();
    // 11 is the first row past the eleven-entry table, and 255 is the largest u8.
    for (unsigned row : {11u, 255u}) {
        vtc.timing_sel = static_cast<u8>(row);
        const std::string message =
            "VTC: no output mode " + std::to_string(row) + " in the mode table\n\r";
        CaptureStdout();
        vtc_init_gen(&vtc);
        EXPECT_EQ(GetCapturedStdout(), message);
        CaptureStdout();
        vtc_fill_timing(&vtc);
        EXPECT_EQ(GetCapturedStdout(), message);

        // Both calls print the message and change neither the signal record nor the running
        // generator.
        EXPECT_EQ(signal_fields(vtc.signal), signal_fields(signal));
        EXPECT_EQ(generator_fields(vb_vtc_generator()), generator_fields(before));
        EXPECT_TRUE(vb_vtc_generator().enabled);
    }
}

TEST_F(VtcTiming, ResetClearsTheControllerWithinItsBound)
{
    init_row(10);
    CaptureStdout();
    vtc_reset(&vtc);
    // A reset that completes prints nothing and leaves control at zero with the generator stopped.
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(reg(VTC_CTL), 0u);
    EXPECT_FALSE(vb_vtc_generator().enabled);

    ASSERT_NO_FATAL_FAILURE(open({"vtc-reset-stuck"}));
    init_row(10);
    const uint64_t start = vb_now_ns();
    CaptureStdout();
    vtc_reset(&vtc);
    EXPECT_EQ(GetCapturedStdout(), "VTC reset did not complete\n\r");
    const uint64_t waited = vb_now_ns() - start;
    // Board time spent must be at least VTC_RESET_POLLS polls of VB_POLL_NS each, and no more than
    // two poll periods over that.
    EXPECT_GE(waited, VTC_RESET_POLLS * VB_POLL_NS);
    EXPECT_LE(waited, (VTC_RESET_POLLS + 2) * VB_POLL_NS);
}

// The read-out gives the input's own timing back: the camera's mode, then a mode whose total
// wraps below its active width in the 13-bit register, where the sync start stands for the width.
TEST_F(VtcTiming, TimingReadFromTheDetector)
{
    // Row 5 keeps the generator on another mode, so the detector read-out cannot come from it.
    init_row(5); // the generator runs another mode: the detector does not see it
    enable_detector();
    ASSERT_NO_FATAL_FAILURE(bring_up_hdmi_input());
    // src_sel is zeroed so that the source flags checked below are the ones vtc_get_timing writes.
    vtc.src_sel = XVtc_SourceSelect{};
    vtc_get_timing(&vtc);
    CaptureStdout();
    vtc_print_timing(&vtc);
    EXPECT_EQ(GetCapturedStdout(),
              "VTC Video Signal Information\n\r"
              "\tHSYNC Timing     = hav=3840, hfp=88, hsw=44(hsp=0), hbp=118\n\r"
              "\tVSYNC Timing     = vav=1080, vfp=03, vsw=05(vsp=1), vbp=132\n\r"
              "\tVideo Dimensions = 3840 x 1080\n\r");
    EXPECT_EQ(polarity_fields(vtc.polarity), (std::vector<int>{1, 1, 0, 1, 1, 1, 0}));
    EXPECT_EQ(vtc.src_sel.HTotalSrc, 1);
    EXPECT_EQ(vtc.src_sel.FieldIdPolSrc, 0);
    // 29.76 frames per second is 148.5 MHz over 4090 × 1220.
    EXPECT_NEAR(vtc_get_fps(&vtc, 148.5f), 29.76, 0.01);

    vb_source().mode = {8000, 88, 44, 100, 0, 1080, 3, 5, 132, 1, 148.5};
    vtc_get_timing(&vtc);
    // 8000+88+44+100 = 8232, which wraps in 13 bits to 40, below the active width. The expected
    // front-porch start is 8088, which is 8000 + 88.
    EXPECT_EQ(vtc.signal.HTotal, 8232 - 8192);
    EXPECT_EQ(vtc.signal.HFrontPorchStart, 8088);
}

} // namespace
