// The HDMI input check of the main source file, on the virtual board's receiver and DMA.
#include "system_fixture.h"
#include "vboard/clock.h"
#include "vboard/vdma_model.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class InputCheck : public ::testing::Test {
protected:
    void bring_up(void (*arrange)(vb_source_state&) = nullptr)
    {
        ASSERT_NO_FATAL_FAILURE(bring_up_system(arrange));
    }

    std::string check()
    {
        CaptureStdout();
        check_hdmii_cable_plugged(&adv7611_hp);
        check_hdmii_cable_unplugged(&adv7611_hp, &adv7611_tm);
        check_hdmii_resolution(&adv7611_hp, &vdma, &adv7611_tm);
        set_valid_hdmii_video_signal(&adv7611_hp, &vdma, &adv7611_tm);
        return GetCapturedStdout();
    }
};

TEST_F(InputCheck, ValidInputSetsUpTheInputChannel)
{
    bring_up();
    const std::string out = check();
    EXPECT_EQ(out.rfind("HDMII cable plugged\n\r", 0), 0u) << out;
    EXPECT_NE(out.find("Initialize VDMA ... RX Init ... OK\r\n"), std::string::npos) << out;
    EXPECT_EQ(adv7611_hp.is_video_valid, 1);
    EXPECT_EQ(vdma.rx_timing.res.x, 3840u);
    EXPECT_EQ(vdma.rx_timing.res.y, 1080u);
    EXPECT_EQ(vdma.rx_timing.hfp, 88u);
    EXPECT_EQ(vdma.rx_timing.vbp, 132u);
    EXPECT_EQ(vdma.rx_pix_bytes, 2);
    EXPECT_TRUE(vb_vdma.s2mm.started);
    EXPECT_EQ(check(), ""); // valid and unchanged: nothing more to do
}

TEST_F(InputCheck, InterlacedAndEncryptedGivesOnlyTheInterlaceMessage)
{
    bring_up([](vb_source_state& s) {
        s.interlaced = true;
        s.hdcp = true;
    });
    const std::string out = check();
    EXPECT_NE(out.find("\n\r\tERROR : Interlaced video signal is not supported!\n\r"), std::string::npos);
    EXPECT_EQ(out.find("HDCP encrypted video signal is not supported"), std::string::npos) << out;
    EXPECT_EQ(out.find("Initialize VDMA"), std::string::npos);
    EXPECT_EQ(adv7611_hp.is_video_valid, 0);
    EXPECT_FALSE(vb_vdma.s2mm.started);
}

TEST_F(InputCheck, NoCableDoesNothing)
{
    bring_up([](vb_source_state& s) { s.cable = false; });
    EXPECT_EQ(check(), "");
    EXPECT_EQ(adv7611_hp.is_cable_detected, 0);
    EXPECT_FALSE(vb_vdma.s2mm.started);
}

// Any one timing value that differs from the channel's makes the video invalid again.
TEST_F(InputCheck, EachTimingFieldDifferingAloneInvalidatesTheVideo)
{
    bring_up();
    check();
    ASSERT_EQ(adv7611_hp.is_video_valid, 1);
    u32 vdma_timing_t::*const fields[] = {&vdma_timing_t::hfp, &vdma_timing_t::hsw,
                                          &vdma_timing_t::hbp, &vdma_timing_t::hsp,
                                          &vdma_timing_t::vfp, &vdma_timing_t::vsw,
                                          &vdma_timing_t::vbp, &vdma_timing_t::vsp};
    const vdma_timing_t detected = vdma.rx_timing;
    for (auto field : fields) {
        vdma.rx_timing = detected;
        vdma.rx_timing.*field += 1;
        adv7611_hp.is_video_valid = 1;
        check_hdmii_resolution(&adv7611_hp, &vdma, &adv7611_tm);
        EXPECT_EQ(adv7611_hp.is_video_valid, 0);
    }
    for (u32 vdma_resolution_t::*axis : {&vdma_resolution_t::x, &vdma_resolution_t::y}) {
        vdma.rx_timing = detected;
        vdma.rx_timing.res.*axis += 1;
        adv7611_hp.is_video_valid = 1;
        check_hdmii_resolution(&adv7611_hp, &vdma, &adv7611_tm);
        EXPECT_EQ(adv7611_hp.is_video_valid, 0);
    }
    vdma.rx_timing = detected;
    adv7611_hp.is_video_valid = 1;
    check_hdmii_resolution(&adv7611_hp, &vdma, &adv7611_tm);
    EXPECT_EQ(adv7611_hp.is_video_valid, 1);
}

// A source that never locks: the start-up check waits out the read-out's lock poll (100 polls,
// 100 ms apart) and says so. A look after a time-out asks for the lock once and comes back at
// once, so that the console is served; it reports nothing new.
TEST_F(InputCheck, LookWithoutLockIsShortAndQuiet)
{
    bring_up([](vb_source_state& s) { s.locks = false; });
    uint64_t t0 = vb_now_ns();
    EXPECT_EQ(check(), "HDMII cable plugged\n\rHDMII timing could not be read (no lock)\n\r");
    EXPECT_GE(vb_now_ns() - t0, 10 * VB_NS_PER_S);

    loop_state_t s;
    for (const char* expected : {"No video is arriving on the HDMI input\r\n", ""}) {
        t0 = vb_now_ns();
        CaptureStdout();
        handle_missing_video(s);
        EXPECT_EQ(GetCapturedStdout(), expected);
        EXPECT_LT(vb_now_ns() - t0, VB_NS_PER_S / 1000);
    }
}

// A refused input is reported by the check that finds it and not again while it stays the same;
// an input that comes back after the cable was out is news again, and a valid one is taken.
TEST_F(InputCheck, RefusalIsReportedOnlyWhenTheInputChanges)
{
    bring_up([](vb_source_state& s) { s.interlaced = true; });
    const std::string refusal = "\n\r\tERROR : Interlaced video signal is not supported!\n\r";
    ASSERT_NE(check().find(refusal), std::string::npos);

    loop_state_t s;
    CaptureStdout();
    handle_missing_video(s);
    handle_missing_video(s);
    EXPECT_EQ(GetCapturedStdout(), "No video is arriving on the HDMI input\r\n");

    vb_source().cable = false;
    CaptureStdout();
    handle_missing_video(s);
    EXPECT_EQ(GetCapturedStdout(), "HDMII cable unplugged\n\r");
    vb_source().cable = true;
    CaptureStdout();
    handle_missing_video(s);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out.rfind("HDMII cable plugged\n\rADV7611 Video Input Information\n\r", 0), 0u) << out;
    EXPECT_NE(out.find(refusal), std::string::npos) << out;

    vb_source().cable = false;
    CaptureStdout();
    handle_missing_video(s);
    vb_source().cable = true;
    vb_source().interlaced = false;
    handle_missing_video(s);
    out = GetCapturedStdout();
    EXPECT_NE(out.find("Initialize VDMA ... RX Init ... OK\r\nParking started\r\n"), std::string::npos) << out;
    EXPECT_EQ(adv7611_hp.is_video_valid, 1);
}

TEST_F(InputCheck, OutputModeOutsideTheTableIsRefused)
{
    bring_up();
    CaptureStdout();
    EXPECT_EQ(set_out_resolution(&vtc, &vdma, &adv7511_tm, 11), 1);
    EXPECT_EQ(GetCapturedStdout(), "Output mode 11 is not in the mode table\n\r");
}

} // namespace
