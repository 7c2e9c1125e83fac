// The timing-controller model holds a driver to what the core does: generator values wait for the
// register-update bit and a frame start, and the detector measures the HDMI input it is wired to.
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

class VtcStrict : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open(vb_settings())); }

    void open(vb_settings s)
    {
        open_board({}, s);
        base = map_device_window(VTC_PHYS_BASE);
        ASSERT_NE(base, 0u);
        vtc = vtc_t{};
        ASSERT_EQ(XVtc_CfgInitialize(&vtc.inst, XVtc_LookupConfig(0), base), 0);
    }

    u32 reg(u32 offset) { return reg_read32(base + offset); }
    void set_control(u32 bits, bool on)
    {
        reg_write32(base + VTC_CTL, on ? reg(VTC_CTL) | bits : reg(VTC_CTL) & ~bits);
    }

    // vtc_set_timing without its first step, the register-update bit.
    void set_timing_without_update_bit(u8 row)
    {
        vtc.timing_sel = row;
        vtc_fill_timing(&vtc);
        XVtc_DisableGenerator(&vtc.inst);
        XVtc_SetPolarity(&vtc.inst, &vtc.polarity);
        XVtc_SetGenerator(&vtc.inst, &vtc.signal);
        XVtc_SetSource(&vtc.inst, &vtc.src_sel);
        XVtc_EnableGenerator(&vtc.inst);
    }


    UINTPTR base = 0;
    vtc_t vtc{};
};

std::vector<int> totals(const vb_vtc_timing& t)
{
    return {t.h_active, t.h_total, t.v_active, t.v_total};
}

// A driver that never sets the update bit programs registers the generator never runs.
TEST_F(VtcStrict, WithoutTheUpdateBitTheGeneratorKeepsItsValues)
{
    set_timing_without_update_bit(10);
    EXPECT_EQ(totals(vb_vtc_generator_registers()), (std::vector<int>{3840, 4090, 1080, 1220}));
    EXPECT_EQ(totals(vb_vtc_generator()), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_TRUE(vb_vtc_generator().enabled);

    // The system's driver: the bit first, so the start of the generator takes the values.
    vtc.timing_sel = 0;
    vtc_init_gen(&vtc);
    EXPECT_EQ(totals(vb_vtc_generator()), (std::vector<int>{1920, 2200, 1080, 1125}));
}

// Values written while the bit is clear wait; setting it takes them at the next frame start of
// the running generator, not before: 1920x1080p60 runs 2200 x 1125 clocks at 148.5 MHz, 16.67 ms.
TEST_F(VtcStrict, UpdateBitTakesTheValuesAtTheNextFrameStart)
{
    vtc.timing_sel = 0;
    vtc_init_gen(&vtc);
    set_control(VTC_CTL_REG_UPDATE, false);
    vtc.timing_sel = 10;
    vtc_fill_timing(&vtc);
    XVtc_SetGenerator(&vtc.inst, &vtc.signal);
    vb_sleep_ns(50000000); // three frames
    EXPECT_EQ(totals(vb_vtc_generator()), (std::vector<int>{1920, 2200, 1080, 1125}));

    set_control(VTC_CTL_REG_UPDATE, true);
    EXPECT_EQ(totals(vb_vtc_generator()), (std::vector<int>{1920, 2200, 1080, 1125}));
    vb_sleep_ns(16666667);
    EXPECT_EQ(totals(vb_vtc_generator()), (std::vector<int>{3840, 4090, 1080, 1220}));
}

// The detector reports the input it is wired to, a 1920 x 1080 source with reduced blanking
// (hfp 48, hsw 32, hbp 80, hsp 1; vfp 3, vsw 5, vbp 23, vsp 0), whatever the generator runs;
// nothing while it is off or once the cable is out.
TEST_F(VtcStrict, DetectorMeasuresTheInputNotTheGenerator)
{
    vb_settings s;
    s.signal = "1920x1080";
    ASSERT_NO_FATAL_FAILURE(open(s));
    vtc.timing_sel = 10;
    vtc_init_gen(&vtc);
    ASSERT_NO_FATAL_FAILURE(bring_up_hdmi_input());
    vtc_get_timing(&vtc);
    EXPECT_EQ(vtc.signal.HTotal, 0) << "the detector is off";

    set_control(VTC_CTL_DET_ENABLE, true);
    vtc_get_timing(&vtc);
    const XVtc_Signal& d = vtc.signal;
    EXPECT_EQ((std::vector<int>{d.HFrontPorchStart, d.HSyncStart, d.HBackPorchStart, d.HTotal}),
              (std::vector<int>{1920, 1968, 2000, 2080}));
    EXPECT_EQ((std::vector<int>{d.V0FrontPorchStart, d.V0SyncStart, d.V0BackPorchStart, d.V0Total}),
              (std::vector<int>{1080, 1083, 1088, 1111}));
    EXPECT_EQ(vtc.polarity.HSyncPol, 1);
    EXPECT_EQ(vtc.polarity.VSyncPol, 0);
    EXPECT_EQ(vtc_is_locked(&vtc), VTC_STATUS_LOCKED);

    vb_source().cable = false;
    vtc_get_timing(&vtc);
    EXPECT_EQ(vtc.signal.HTotal, 0);
    EXPECT_EQ(vtc_is_locked(&vtc), 0u);
}

} // namespace
