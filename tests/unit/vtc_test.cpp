// The timing-controller driver and its mode table against the board's timing-controller model.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "hw/vtc_regs.h"
#include "plat/regio.h"
#include "vboard/clock.h"
#include "vboard/vtc_model.h"
#include "vtc.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class VtcTiming : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open({})); }
    void TearDown() override { unmap(); }

    void open(const std::vector<std::string>& faults)
    {
        unmap();
        open_board(faults);
        base = map_device_window(VTC_PHYS_BASE);
        ASSERT_NE(base, 0u);
        vtc = vtc_t{};
        ASSERT_EQ(XVtc_CfgInitialize(&vtc.inst, XVtc_LookupConfig(0), base), 0);
    }

    void unmap()
    {
        if (base) {
            EXPECT_EQ(mem_dev_munmap(reinterpret_cast<void*>(base), 4096), 0);
        }
        base = 0;
    }

    void init_row(u8 row)
    {
        vtc.timing_sel = row;
        vtc_init_gen(&vtc);
    }

    u32 reg(u32 offset) { return reg_read32(base + offset); }

    // Field by field: the records have padding.
    static std::vector<int> signal_fields(const XVtc_Signal& s)
    {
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

TEST_F(VtcTiming, EveryModeRowRunsAsListed)
{
    const u32 own_sources = VTC_CTL_SRC_MASK & ~(VTC_CTL_SRC_FIELD_ID_POL | VTC_CTL_SRC_INTERLACED);
    for (u8 row = 0; row < VTC_RESOLUTION_COUNT; ++row) {
        const vtc_timing_t& r = vtc_resolutions[row];
        SCOPED_TRACE(r.name);
        // The name states the active size and the frame rate.
        unsigned width = 0, height = 0, rate = 0;
        ASSERT_EQ(std::sscanf(r.name, "%ux%up%u", &width, &height, &rate), 3);
        EXPECT_EQ(r.hav, width);
        EXPECT_EQ(r.vav, height);

        init_row(row);
        const vb_vtc_timing g = vb_vtc_generator();
        EXPECT_TRUE(g.enabled);
        EXPECT_EQ(g.h_active, static_cast<int32_t>(r.hav));
        EXPECT_EQ(g.h_front_porch, static_cast<int32_t>(r.hfp));
        EXPECT_EQ(g.h_sync_width, static_cast<int32_t>(r.hsw));
        EXPECT_EQ(g.h_back_porch, static_cast<int32_t>(r.hbp));
        EXPECT_EQ(g.v_active, static_cast<int32_t>(r.vav));
        EXPECT_EQ(g.v_front_porch, static_cast<int32_t>(r.vfp));
        EXPECT_EQ(g.v_sync_width, static_cast<int32_t>(r.vsw));
        EXPECT_EQ(g.v_back_porch, static_cast<int32_t>(r.vbp));
        EXPECT_EQ(g.hsync_pol, r.hsp != 0);
        EXPECT_EQ(g.vsync_pol, r.vsp != 0);
        EXPECT_EQ(g.hblank_pol, r.hblp != 0);
        EXPECT_EQ(g.vblank_pol, r.vblp != 0);
        EXPECT_TRUE(g.active_chroma_pol);
        EXPECT_TRUE(g.active_video_pol);
        EXPECT_FALSE(g.field_id_pol);
        EXPECT_FALSE(g.interlaced);
        EXPECT_EQ(g.source_select, own_sources);

        const float fps = vtc_get_fps(&vtc, r.pclk);
        EXPECT_NEAR(fps, rate, rate * 0.01);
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
    EXPECT_EQ(s.V0SyncStart, 1083);
    EXPECT_EQ(s.V0BackPorchStart, 1088);
    EXPECT_EQ(s.V0Total, 1220);
    EXPECT_NEAR(vtc_get_fps(&vtc, 148.5f), 148.5e6 / (4090.0 * 1220.0), 1e-3);

    CaptureStdout();
    vtc_print_timing(&vtc);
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
    while (k < seen.size() && seen[k])
        ++k;
    ASSERT_LT(k, seen.size()) << "the generator was never stopped";
    for (; k < seen.size(); ++k)
        EXPECT_FALSE(seen[k]) << "access " << k << " after the generator was enabled";
    const vb_vtc_timing g = vb_vtc_generator();
    EXPECT_TRUE(g.enabled);
    EXPECT_EQ(g.h_total, 2200);
    EXPECT_EQ(g.v_total, 1125);
}

TEST_F(VtcTiming, LockedIsBit8AsReadAfterTheWriteBack)
{
    reg_write32(base + VTC_ERROR, 0xFFFFFFFF);
    reg_write32(base + VTC_STATUS, 0xFFFFFFFF);
    EXPECT_EQ(vtc_is_locked(&vtc), 0u); // generator stopped
    EXPECT_EQ(vtc_get_error(&vtc), 0xFFC0FFFFu);
    EXPECT_EQ(vtc_get_status(&vtc), 0x0000C0FFu);

    init_row(10);
    EXPECT_EQ(vtc_is_locked(&vtc), 0x100u);
    EXPECT_EQ(vtc_get_status(&vtc), 0x0000C1FFu);
}

TEST_F(VtcTiming, RowOutsideTheTableIsRefused)
{
    init_row(10);
    const XVtc_Signal signal = vtc.signal;
    const vb_vtc_timing before = vb_vtc_generator();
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
    EXPECT_GE(waited, VTC_RESET_POLLS * VB_POLL_NS);
    EXPECT_LE(waited, (VTC_RESET_POLLS + 2) * VB_POLL_NS);
}

TEST_F(VtcTiming, TimingReadFromTheDetector)
{
    init_row(10);
    XVtc_Signal expected = vtc.signal;
    const XVtc_Polarity polarity = vtc.polarity;
    const XVtc_SourceSelect sources = vtc.src_sel;
    vtc.signal = XVtc_Signal{};
    vtc.polarity = XVtc_Polarity{};
    vtc.src_sel = XVtc_SourceSelect{};
    vtc_get_timing(&vtc);
    ++expected.V0SyncStart;
    ++expected.V0BackPorchStart;
    EXPECT_EQ(signal_fields(vtc.signal), signal_fields(expected));
    EXPECT_EQ(polarity_fields(vtc.polarity), polarity_fields(polarity));
    EXPECT_EQ(std::memcmp(&vtc.src_sel, &sources, sizeof sources), 0); // u8 flags, no padding

    // A total below the active width: the sync start stands for the active width.
    XVtc_Signal odd = expected;
    odd.HTotal = 1000;
    XVtc_SetGenerator(&vtc.inst, &odd);
    vtc_get_timing(&vtc);
    EXPECT_EQ(vtc.signal.HTotal, 1000);
    EXPECT_EQ(vtc.signal.HFrontPorchStart, 3928);
}

} // namespace
