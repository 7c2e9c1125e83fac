// The HDMI receiver driver against the virtual board's receiver: bring-up, EDID load, status
// queries, the lock poll and the timing read-out.
#include <cstring>
#include <functional>
#include <numeric>

#include "adv7611_edid_im.h"
#include "adv7611_im.h"
#include "hw/adv7611_regs.h"
#include "i2c_fail_after.h"
#include "i2c_im.h"
#include "iic_test_util.h"
#include "vboard/clock.h"
#include "vboard/hdmi_rx_model.h"
#include "vboard/source.h"

namespace {

// MS is one millisecond in the nanoseconds that vb_now_ns and vb_sleep_ns count, so 100 * MS is
// one 100 ms poll period.
constexpr uint64_t MS = 1000000;

// The camera's mode as the read-out gives it back.
const adv7611_im_timing_t kCamera = {3840, 88, 44, 118, 0, 1080, 3, 5, 132, 1, 148.5f, 1, 0, 0, 8, 0};

// Flattens a timing record into integers so that one EXPECT_EQ compares every field and reports a
// mismatch by position; tmds_freq is scaled by 128 so a clock with a 7-bit fraction compares
// exactly, e.g. 148.5 becomes 19008.
std::vector<u32> fields(const adv7611_im_timing_t& t)
{
    return {t.hav, t.hfp, t.hsw, t.hbp, t.hsp, t.vav, t.vfp, t.vsw, t.vbp, t.vsp,
            static_cast<u32>(t.tmds_freq * 128), t.is_hdmi, t.is_encrypted, t.is_interlaced,
            t.color_depth, t.locked};
}

// Lock queries in the bus log: register phases of reads of the IO clock status.
size_t lock_queries()
{
    // Counts write transfers to the IO map whose only byte is the clock status register; each is
    // the register phase of one status read, so the count equals the number of lock queries made.
    size_t n = 0;
    for (const vb_i2c_transfer& t : vb_i2c_bus().log)
        n += t.address == I2C_ADDR_HDMI_RX_IO && !t.read &&
             t.bytes == std::vector<u8>{ADV7611_IO_REG_CLOCK_STATUS};
    return n;
}

// Fixture holding the mapped controller window in base; open() can be called repeatedly inside one
// test to start each case on a fresh board.
class Adv7611 : public ::testing::Test {
protected:
    // A board with the controller and expander up, optionally with the receiver brought up.
    void open(bool bring_up, vb_settings s = vb_settings(), const std::vector<std::string>& faults = {})
    {
        // Closing first lets a loop of cases reopen the board; on the first call base is still 0.
        close_iic(base);
        open_board(faults, s);
        base = map_device_window(IIC_PHYS_BASE);
        ASSERT_NE(base, 0u);
        // With any fault named the controller set-up is expected to report failure, which the
        // CableDetect case with a refused mux relies on.
        ASSERT_EQ(i2c_im_init(base), faults.empty() ? 0 : 1);
        if (bring_up) {
            ASSERT_EQ(adv7611_im_init(base, adv7611_im_edid, 0), 0);
        }
        // Clearing the log here leaves only the test's own transfers for the checks that follow,
        // not those of the set-up.
        vb_i2c_bus().log.clear();
    }
    void TearDown() override { close_iic(base); }
    UINTPTR base = 0;
};

TEST_F(Adv7611, BringUpLoadsTheEdidBeforeHotPlug)
{
    open(false);
    testing::internal::CaptureStdout();
    // Verbose is on, yet a successful bring-up prints nothing at all.
    EXPECT_EQ(adv7611_im_init(base, adv7611_im_edid, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Every map was assigned before its first use: nothing was refused.
    for (const vb_i2c_transfer& t : vb_i2c_bus().log)
        ASSERT_NE(t.outcome, vb_i2c_outcome::nak) << int(t.address);
    const vb_i2c_bus_state& bus = vb_i2c_bus();
    // The source saw one rise, with the whole EDID already in place and offered (its bytes are
    // checked against the listed EDID in receiver_tables_golden_test).
    EXPECT_EQ(vb_source().hot_plug_rises, 1u);
    EXPECT_EQ(0, std::memcmp(vb_source().edid, bus.hdmi_rx_map[VB_RX_MAP_EDID], ADV7611_EDID_BYTES));
    EXPECT_TRUE(vb_source().edid_valid);
    // Reset released and hot plug raised are the only expander lines left high.
    EXPECT_EQ(bus.expander[EXPANDER_REG_OUTPUT], EXPANDER_LINE_RX_RESET_N | EXPANDER_LINE_HOT_PLUG);
    EXPECT_EQ(bus.mux_mask, I2C_CHANNEL_HDMI_RX);
    EXPECT_EQ(bus.hdmi_rx_map[VB_RX_MAP_REPEATER][0x74], 0x03); // last EDID post row
    EXPECT_EQ(bus.hdmi_rx_map[VB_RX_MAP_HDMI][0x56], 0x7F);     // last main set-up row
    EXPECT_EQ(bus.hdmi_rx_map[VB_RX_MAP_CP][0x7B], 0x05);
    EXPECT_EQ(bus.hdmi_rx_io[0x01], 0x06);
}

// Each step fails at its first bus transfer (counted from the start of the bring-up).
TEST_F(Adv7611, EachFailingStepStopsTheBringUp)
{
    // Each entry gives how many transfers succeed before the failing one and the message printed
    // when verbose is set.
    const struct {
        size_t transfers;
        const char* message;
    } steps[] = {
        {0, "Cannot reset ADV7611 ... "},   {5, "Cannot map ADV7611 ... "},
        {13, "Cannot set HPA ... "},        {15, "Cannot write EDID ... "},
        {279, "Cannot set HPD ... "},       {283, "Cannot init the codec ... "},
    };
    for (const auto& step : steps)
        for (u8 verbose : {0, 1}) {
            SCOPED_TRACE(step.message);
            open(false);
            // Lets the given number of transfers succeed and fails the next; 0 fails the very
            // first transfer, the reset.
            i2c_fail_after(step.transfers);
            testing::internal::CaptureStdout();
            EXPECT_EQ(adv7611_im_init(base, adv7611_im_edid, verbose), 1);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), verbose ? step.message : "");
            // Only the codec step lies after the hot-plug step at 279, so only there has the
            // source already seen one rise.
            EXPECT_EQ(vb_source().hot_plug_rises, step.transfers > 279 ? 1u : 0u);
        }
}

TEST_F(Adv7611, EdidWriteFailingAtByteK)
{
    u8 edid[ADV7611_EDID_BYTES];
    for (unsigned i = 0; i < ADV7611_EDID_BYTES; ++i)
        edid[i] = static_cast<u8>(i * 7 + 1); // no byte 0
    for (unsigned k : {0u, 1u, 128u, 255u}) {
        SCOPED_TRACE(k);
        open(false);
        // The mapping configuration assigns the map addresses, so the EDID map can be reached; its
        // transfers are then dropped from the log.
        ASSERT_EQ(adv7611_im_init_sequence(base, adv7611_im_mapping_conf), 0);
        vb_i2c_bus().log.clear();
        // With two transfers for the pre table, the EDID bytes go one per transfer, so byte k
        // fails: k = 0 leaves the whole RAM zero, k = 255 leaves only the last byte unwritten.
        i2c_fail_after(2 + k); // the pre table takes the channel select and one row
        EXPECT_EQ(adv7611_im_write_edid(base, edid), 1);
        const u8* ram = vb_i2c_bus().hdmi_rx_map[VB_RX_MAP_EDID];
        EXPECT_EQ(0, std::memcmp(ram, edid, k));
        for (unsigned i = k; i < ADV7611_EDID_BYTES; ++i)
            ASSERT_EQ(ram[i], 0) << i;
        // Row 0x74 still zero shows the post table is skipped once an EDID byte fails.
        EXPECT_EQ(vb_i2c_bus().hdmi_rx_map[VB_RX_MAP_REPEATER][0x74], 0x00); // no post table
    }
}

TEST(Adv7611Edid, BothBlocksSumToZero)
{
    // Each 128-byte EDID block must sum to 0 modulo 256; starting the sum at 0u keeps it unsigned
    // so the modulo gives its low byte.
    for (unsigned block = 0; block < 2; ++block) {
        const u8* b = adv7611_im_edid + block * ADV7611_EDID_BLOCK_BYTES;
        EXPECT_EQ(std::accumulate(b, b + ADV7611_EDID_BLOCK_BYTES, 0u) % 256, 0u) << block;
    }
    // These are the checksum bytes, the last of each block.
    EXPECT_EQ(adv7611_im_edid[0x7F], 0x38);
    EXPECT_EQ(adv7611_im_edid[0xFF], 0xB6);
}

TEST_F(Adv7611, TimingDecodeFromRegisters)
{
    // Each case lays register values over the captured camera map and edits kCamera into the
    // record the decoder should give back.
    struct Case {
        const char* what;
        std::vector<std::pair<u8, u8>> regs; // on top of the camera's registers
        std::function<void(adv7611_im_timing_t&)> expect;
    };
    // Worked decodes: 0x07 = 0xEF keeps its low five bits, 0x0F, giving 0x0F00 = 3840 as before;
    // the vertical pair 0x2E/0x2F = 0x0101 = 257 reads as vsw 128; TMDS 0x4A, 0x81 gives (0x4A <<
    // 1) + 1 = 149 plus 1/128.
    const Case cases[] = {
        {"camera mode", {}, [](adv7611_im_timing_t&) {}},
        {"only five bits of the hav high register", {{0x07, 0xEF}, {0x08, 0x00}}, [](auto&) {}},
        {"halved vertical fields", {{0x2A, 0xC0}, {0x2B, 0x07}, {0x2E, 0x01}, {0x2F, 0x01}, {0x32, 0x00}, {0x33, 0x00}},
         [](auto& t) { t.vfp = 3, t.vsw = 128, t.vbp = 0; }},
        {"TMDS 9-bit integer and 7-bit fraction", {{0x51, 0x4A}, {0x52, 0x81}}, [](auto& t) { t.tmds_freq = 149 + 1 / 128.f; }},
        {"depth 10", {{0x0B, 0x40}}, [](auto& t) { t.color_depth = 10; }},
        {"depth 12", {{0x0B, 0x80}}, [](auto& t) { t.color_depth = 12; }},
        {"depth 16", {{0x0B, 0xC0}}, [](auto& t) { t.color_depth = 16; }},
        {"HDCP, DVI, both polarities", {{0x05, 0x70}}, [](auto& t) { t.is_hdmi = 0, t.is_encrypted = 1, t.hsp = 1; }},
        {"interlaced: no vertical timing", {{0x0B, 0x20}, {0x05, 0x90}},
         [](auto& t) { t.is_interlaced = 1, t.vav = t.vfp = t.vsw = t.vbp = t.vsp = 0; }},
    };
    open(true);
    // Waiting out the model's lock delay makes the first read-out find the lock at once.
    vb_sleep_ns(VB_RX_LOCK_DELAY_NS);
    adv7611_im_timing_t tm{};
    ASSERT_EQ(adv7611_im_get_timing(base, &tm), 0); // the model encodes the camera's mode
    u8 camera[256];
    // A snapshot of the camera mode as the model encoded it; each case restores it first so
    // overrides never carry into the next case.
    std::memcpy(camera, vb_i2c_bus().hdmi_rx_map[VB_RX_MAP_HDMI], 256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        u8* regs = vb_i2c_bus().hdmi_rx_map[VB_RX_MAP_HDMI];
        std::memcpy(regs, camera, 256);
        for (const auto& [reg, value] : c.regs)
            regs[reg] = value;
        adv7611_im_timing_t expect = kCamera;
        c.expect(expect);
        tm = adv7611_im_timing_t{};
        // A remembered lock skips the poll, so the decode runs at once on the edited registers;
        // the decoder clears it again, matching locked 0 in kCamera.
        tm.locked = 1;
        EXPECT_EQ(adv7611_im_get_timing(base, &tm), 0);
        EXPECT_EQ(fields(tm), fields(expect));
        // Compared on its own because fields() keeps only the truncated value times 128.
        EXPECT_EQ(tm.tmds_freq, expect.tmds_freq);
    }
}

TEST_F(Adv7611, SignalSettingsReachTheRecord)
{
    struct Case {
        const char* signal;
        std::function<void(adv7611_im_timing_t&)> expect;
    } cases[] = {
        {"interlaced", [](auto& t) { t.is_interlaced = 1, t.vav = t.vfp = t.vsw = t.vbp = t.vsp = 0; }},
        {"hdcp", [](auto& t) { t.is_encrypted = 1; }},
        {"1920x1080", [](auto& t) {
             t = {1920, 48, 32, 80, 1, 1080, 3, 5, 23, 0, 8874 / 128.f, 1, 0, 0, 8, 0};
         }},
        // The largest width and height the 13-bit fields hold: 8351 x 1031 and 161 x 8222
        // pixels a frame at 30 a second, 258.296 and 39.712 MHz.
        {"8191x1000", [](auto& t) {
             t = {8191, 48, 32, 80, 1, 1000, 3, 5, 23, 0, 33062 / 128.f, 1, 0, 0, 8, 0};
         }},
        {"1x8191", [](auto& t) {
             t = {1, 48, 32, 80, 1, 8191, 3, 5, 23, 0, 5083 / 128.f, 1, 0, 0, 8, 0};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        vb_settings s;
        s.signal = c.signal;
        // The signal name chooses what the model's source sends; the board is reopened for each
        // signal.
        open(true, s);
        adv7611_im_timing_t tm{};
        EXPECT_EQ(adv7611_im_get_timing(base, &tm), 0);
        adv7611_im_timing_t expect = kCamera;
        c.expect(expect);
        EXPECT_EQ(fields(tm), fields(expect));
    }
}

TEST_F(Adv7611, NeverLockingPollsOneHundredTimes)
{
    vb_settings s;
    s.signal = "nolock";
    open(true, s);
    // The record is preloaded with a marked hav to show that a failed read-out changes nothing but
    // locked.
    adv7611_im_timing_t tm = kCamera;
    tm.hav = 1234;
    const uint64_t t0 = vb_now_ns();
    EXPECT_EQ(adv7611_im_get_timing(base, &tm), 1);
    const uint64_t elapsed = vb_now_ns() - t0;
    EXPECT_EQ(lock_queries(), 100u);
    // One hundred queries with a 100 ms sleep between each, bounded below by 100 periods and above
    // by 101.
    EXPECT_GE(elapsed, 100 * 100 * MS);
    EXPECT_LT(elapsed, 100 * 101 * MS);
    EXPECT_EQ(tm.locked, 0u);
    EXPECT_EQ(tm.hav, 1234u);
    EXPECT_EQ(adv7611_im_get_lock(base), 0);
}

TEST_F(Adv7611, LockAtPollK)
{
    for (unsigned k : {1u, 2u, 37u, 100u}) {
        SCOPED_TRACE(k);
        open(true);
        vb_sleep_ns(1000 * MS);
        // Lock half a poll period before attempt k.
        const uint64_t t0 = vb_now_ns();
        // The model locks VB_RX_LOCK_DELAY_NS after hot_plug_since_ns, so this puts lock 50 ms
        // before attempt k; for k = 1 the lock is already there at t0 and one query suffices.
        vb_source().hot_plug_since_ns = t0 + (k - 1) * 100 * MS - 50 * MS - VB_RX_LOCK_DELAY_NS;
        adv7611_im_timing_t tm{};
        EXPECT_EQ(adv7611_im_get_timing(base, &tm), 0);
        const uint64_t elapsed = vb_now_ns() - t0;
        EXPECT_EQ(lock_queries(), k);
        EXPECT_GE(elapsed, k * 100 * MS); // k - 1 poll sleeps and the settling sleep
        // Allows under 10 ms beyond the sleeps for the read-out itself.
        EXPECT_LT(elapsed, k * 100 * MS + 10 * MS);
        EXPECT_EQ(fields(tm), fields(kCamera));
    }
}

TEST_F(Adv7611, RememberedLockSkipsThePollOnce)
{
    open(true);
    vb_sleep_ns(VB_RX_LOCK_DELAY_NS);
    adv7611_im_timing_t tm{};
    // A remembered lock makes this call skip every query and return within 1 ms, clearing locked,
    // so the second call polls once and spends at least one period.
    tm.locked = 1;
    uint64_t t0 = vb_now_ns();
    EXPECT_EQ(adv7611_im_get_timing(base, &tm), 0);
    EXPECT_EQ(lock_queries(), 0u);
    EXPECT_LT(vb_now_ns() - t0, 1 * MS);
    EXPECT_EQ(tm.locked, 0u);
    t0 = vb_now_ns();
    EXPECT_EQ(adv7611_im_get_timing(base, &tm), 0);
    EXPECT_EQ(lock_queries(), 1u);
    EXPECT_GE(vb_now_ns() - t0, 100 * MS);
}

// A failed bus access in the lock poll fails the read-out and leaves no lock behind, while the
// public queries keep reading a failure as cable present and locked.
TEST_F(Adv7611, BusErrorDuringLockPollIsNoLock)
{
    open(true);
    vb_sleep_ns(VB_RX_LOCK_DELAY_NS);
    adv7611_im_timing_t tm = kCamera;
    tm.hav = 1234;
    // Every read is refused at its address, so the first status read of the poll fails and the
    // read-out stops after one query instead of a hundred.
    vb_i2c_bus().nak_read_address = true;
    EXPECT_EQ(adv7611_im_get_timing(base, &tm), 1);
    EXPECT_EQ(tm.locked, 0u);
    EXPECT_EQ(tm.hav, 1234u);
    EXPECT_EQ(lock_queries(), 1u);
    EXPECT_EQ(adv7611_im_get_lock(base), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(adv7611_im_cable_detect(base, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Failed to read from I2C!\n\r");
    vb_i2c_bus().nak_read_address = false;
    // With reads accepted again the read-out fills the record, replacing the marked hav with the
    // camera's 3840.
    EXPECT_EQ(adv7611_im_get_timing(base, &tm), 0);
    EXPECT_EQ(tm.hav, 3840u);
}

TEST_F(Adv7611, CableDetect)
{
    struct Case {
        const char* source;
        std::vector<std::string> faults;
        int result;
    } cases[] = {{"rig", {}, 1}, {"none", {}, 0}, {"none", {"i2c-nak:mux"}, 1}};
    for (const Case& c : cases) {
        vb_settings s;
        s.source = c.source;
        open(false, s, c.faults);
        testing::internal::CaptureStdout();
        EXPECT_EQ(adv7611_im_cable_detect(base, 1), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // a failed select prints nothing
    }
}

TEST(Adv7611Print, TimingBlock)
{
    testing::internal::CaptureStdout();
    adv7611_im_print_timing(&kCamera);
    // Frame rate is the pixel clock over the whole frame: 148.5 MHz / ((3840 + 88 + 44 + 118) x
    // (1080 + 3 + 5 + 132)) = 148500000 / 4989800 = 29.760712.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ADV7611 Video Input Information\n\r"
              "\tVideo Input      = HDMI, Progressive\n\r"
              "\tColor Depth      = 8 bits per channel\n\r"
              "\tHSYNC Timing     = hav=3840, hfp=88, hsw=44(hsp=0), hbp=118\n\r"
              "\tVSYNC Timing     = vav=1080, vfp=03, vsw=05(vsp=1), vbp=132\n\r"
              "\tVideo Dimensions = 3840 x 1080\n\r"
              "\tPixel Clock      = 148.500000 MHz\n\r"
              "\tFrame rate       = 29.760712 FPS\r\n");
    adv7611_im_timing_t t = kCamera;
    t.is_hdmi = 0, t.is_encrypted = 1, t.is_interlaced = 1;
    // With every vertical field zero the frame holds no lines, so the rate printed below divides
    // by zero and shows inf.
    t.vav = t.vfp = t.vsw = t.vbp = t.vsp = 0;
    testing::internal::CaptureStdout();
    adv7611_im_print_timing(&t);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\tVideo Input      = DVI, HDCP Encrypted, Interlaced\n\r"), std::string::npos);
    EXPECT_NE(out.find("\tVideo Dimensions = 3840 x 0\n\r"), std::string::npos);
    EXPECT_NE(out.find("\tFrame rate       = inf FPS\r\n"), std::string::npos);
}

} // namespace
