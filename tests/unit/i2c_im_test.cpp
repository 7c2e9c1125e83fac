// The I2C accessor sets, the channel select and i2c_im_init against the virtual board's bus.
#include <functional>

#include "i2c_fail_after.h"
#include "i2c_im.h"
#include "iic_test_util.h"
#include "vboard/clock.h"
#include "vendor/iic_driver.h"

namespace {

// One row per family of accessor functions, so every test here runs the same checks against each
// of the three families; write takes address, register and value, read takes address, register and
// a verbose flag, and sel takes the channel mask.
struct AccessorSet {
    const char* name; // as in the verbose print
    int (*write)(UINTPTR, u8, u8, u8);
    int (*read)(UINTPTR, u8, u8, u8);
    int (*sel)(UINTPTR, u8);
};
// Every test in this file loops over all three rows, so a case added to a table covers each family
// at once.
const AccessorSet kSets[] = {
    {"i2c_im_read", i2c_im_write, i2c_im_read, i2c_im_sel},
    {"adv7511_im_i2c_read", adv7511_im_i2c_write, adv7511_im_i2c_read, adv7511_im_i2c_sel},
    {"adv7611_im_i2c_read", adv7611_im_i2c_write, adv7611_im_i2c_read, adv7611_im_i2c_sel},
};

constexpr u8 kReg = 0x6F;

// Sums the read flag of each logged transfer as 0 or 1, giving the number of receive phases
// attempted; the receives column compares with it to tell whether an accessor got past its
// register phase.
size_t read_transfers()
{
    size_t n = 0;
    for (const vb_i2c_transfer& t : vb_i2c_bus().log)
        n += t.read;
    return n;
}

class I2cIm : public ::testing::Test {
protected:
    // A board with the controller up and, when the multiplexer answers, the receiver's channel
    // selected.
    void open(const std::vector<std::string>& faults = {})
    {
        // Closing first lets a loop call open() once per case without keeping the previous
        // mapping; close_iic does nothing for a base of 0.
        close_iic(base);
        base = open_iic(faults);
        ASSERT_NE(base, 0u);
        ASSERT_EQ(XIic_DynInit(base), 0);
        u8 mask[2] = {I2C_CHANNEL_HDMI_RX, I2C_CHANNEL_HDMI_RX};
        // Sends the channel select (the mask twice) so the receiver's address is reachable; the
        // result is not checked, so a case whose fault refuses the multiplexer still opens.
        XIic_DynSend(base, I2C_ADDR_MUX, mask, 2, IIC_OPTION_STOP);
        // Clearing the log here leaves only the accessor's own transfers for read_transfers() and
        // the log size checks.
        vb_i2c_bus().log.clear();
    }
    void TearDown() override { close_iic(base); }
    UINTPTR base = 0;
};

TEST_F(I2cIm, AccessorResultsFollowTheBusOutcome)
{
    enum Op { WRITE, READ };
    struct Case {
        const char* what;
        Op op;
        std::vector<std::string> faults;
        std::function<void()> arrange;
        int result;
        size_t receives; // read transfers attempted
    };
    // Reads return the byte itself, so 0xFF comes back as 255 and stays apart from the negative
    // errors: -1 when the register phase fails, -2 when only the receive is refused. nak_data_byte
    // counts the bytes after the address from 0, so 1 refuses a write's value and 0 refuses the
    // register byte.
    const Case cases[] = {
        {"write acknowledged", WRITE, {}, [] {}, 0, 0},
        {"write value refused", WRITE, {}, [] { vb_i2c_bus().nak_data_byte = 1; }, -1, 0},
        {"write address refused", WRITE, {"i2c-nak:hdmi-rx"}, [] {}, -1, 0},
        {"read", READ, {}, [] { vb_i2c_bus().hdmi_rx_io[kReg] = 0x01; }, 0x01, 1},
        {"read of 0xFF", READ, {}, [] { vb_i2c_bus().hdmi_rx_io[kReg] = 0xFF; }, 255, 1},
        {"register phase refused", READ, {"i2c-nak:hdmi-rx"}, [] {}, -1, 0},
        {"register byte refused", READ, {}, [] { vb_i2c_bus().nak_data_byte = 0; }, -1, 0},
        {"receive refused", READ, {}, [] { vb_i2c_bus().nak_read_address = true; }, -2, 1},
    };
    for (const AccessorSet& set : kSets)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(set.name) + ": " + c.what);
            open(c.faults);
            // Runs after open() so the bus settings it makes apply to the board just opened.
            c.arrange();
            testing::internal::CaptureStdout();
            const int result = c.op == WRITE ? set.write(base, I2C_ADDR_HDMI_RX_IO, kReg, 0x5A)
                                             : set.read(base, I2C_ADDR_HDMI_RX_IO, kReg, 1);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(read_transfers(), c.receives);
            if (c.op == WRITE && result == 0) {
                EXPECT_EQ(vb_i2c_bus().hdmi_rx_io[kReg], 0x5A);
            }
            // Reads pass verbose 1 here, so an empty capture shows that a failed access prints
            // nothing even when printing is asked for.
            if (result < 0) {
                EXPECT_EQ(out, "");
            }
        }
}

// Verbose 0 prints nothing; any nonzero value, 1 or 7 alike, prints a tab, the family's name, then
// the register and data in two hex digits each, ending in "\n\r".
TEST_F(I2cIm, VerbosePrintsEachSetsTextAfterASuccessfulReadOnly)
{
    for (const AccessorSet& set : kSets) {
        SCOPED_TRACE(set.name);
        open();
        vb_i2c_bus().hdmi_rx_io[kReg] = 0x01;
        for (u8 verbose : {0, 1, 7}) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(set.read(base, I2C_ADDR_HDMI_RX_IO, kReg, verbose), 0x01);
            const std::string expected =
                verbose ? "\t" + std::string(set.name) + ": reg 6f data 01 \n\r" : "";
            EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
        }
    }
}

// A select is one write transfer to the multiplexer carrying the mask twice, and it moves the
// multiplexer's mask; success gives 0 and a refused multiplexer gives 1, not a negative value.
TEST_F(I2cIm, SelectSendsTheMaskTwiceToTheMultiplexer)
{
    for (const AccessorSet& set : kSets) {
        SCOPED_TRACE(set.name);
        open();
        EXPECT_EQ(set.sel(base, I2C_CHANNEL_HDMI_TX), 0);
        ASSERT_EQ(vb_i2c_bus().log.size(), 1u);
        const vb_i2c_transfer& t = last_transfer();
        EXPECT_EQ(t.address, I2C_ADDR_MUX);
        EXPECT_FALSE(t.read);
        EXPECT_EQ(t.bytes, (std::vector<u8>{I2C_CHANNEL_HDMI_TX, I2C_CHANNEL_HDMI_TX}));
        EXPECT_EQ(vb_i2c_bus().mux_mask, I2C_CHANNEL_HDMI_TX);

        open({"i2c-nak:mux"});
        EXPECT_EQ(set.sel(base, I2C_CHANNEL_HDMI_TX), 1);
    }
}

// Unlike I2cIm, this fixture neither starts the controller nor selects a channel, because
// i2c_im_init does both.
class I2cImInit : public ::testing::Test {
protected:
    void open(const std::vector<std::string>& faults = {})
    {
        close_iic(base);
        base = open_iic(faults);
        ASSERT_NE(base, 0u);
    }
    void TearDown() override { close_iic(base); }
    UINTPTR base = 0;
};

TEST_F(I2cImInit, SucceedsWithTheExpanderSetAndItsChannelSelected)
{
    open();
    const uint64_t t0 = vb_now_ns();
    testing::internal::CaptureStdout();
    EXPECT_EQ(i2c_im_init(base), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(vb_i2c_bus().expander[EXPANDER_REG_DIRECTION], 0xEA);
    EXPECT_EQ(vb_i2c_bus().expander[EXPANDER_REG_OUTPUT], 0x01);
    EXPECT_EQ(vb_i2c_bus().mux_mask, I2C_CHANNEL_EXPANDER);
    // The card reset pulse ends released and lasted its 10 ms.
    EXPECT_EQ(vb_iic().gpo & IIC_GPO_CARD_RESET, IIC_GPO_CARD_RESET);
    // 10000 µs of board time is the 10 ms reset pulse.
    EXPECT_GE(vb_now_ns() - t0, 10000 * VB_NS_PER_US);
    EXPECT_EQ(vb_iic().cr, IIC_CR_ENABLE);
}

TEST_F(I2cImInit, StopsAtTheFirstFailedStep)
{
    struct Case {
        std::vector<std::string> faults;
        size_t fail_after; // transfers that pass before the bus fails
        const char* message;
        size_t transfers;  // transfers seen on the bus
        u8 mux, directions;
    };
    // fail_after SIZE_MAX installs no hook. 0 fails the first transfer (the expander select), 1
    // lets the select through and fails the direction write, 2 also passes that and fails the
    // output write. transfers counts the failed transfer too; mux and directions hold what the
    // steps that passed left behind.
    const Case cases[] = {
        {{"i2c-busy"}, SIZE_MAX, "Cannot init controller ... ", 0, 0x00, 0xFF},
        {{}, 0, "Cannot select ZEVA IO Expander ... ", 1, 0x00, 0xFF},
        {{"i2c-nak:mux"}, SIZE_MAX, "Cannot select ZEVA IO Expander ... ", 1, 0x00, 0xFF},
        {{"i2c-nak:expander"}, SIZE_MAX, "Cannot configure IO Expander directions ... ", 2, 0x08,
         0xFF},
        {{}, 1, "Cannot configure IO Expander directions ... ", 2, 0x08, 0xFF},
        {{}, 2, "Cannot configure IO Expander Outs ... ", 3, 0x08, 0xEA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        open(c.faults);
        // Installed after open() because the board reset clears the clock hook.
        if (c.fail_after != SIZE_MAX)
            i2c_fail_after(c.fail_after);
        const uint64_t t0 = vb_now_ns();
        testing::internal::CaptureStdout();
        EXPECT_EQ(i2c_im_init(base), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(vb_i2c_bus().log.size(), c.transfers);
        EXPECT_EQ(vb_i2c_bus().mux_mask, c.mux);
        EXPECT_EQ(vb_i2c_bus().expander[EXPANDER_REG_DIRECTION], c.directions);
        EXPECT_EQ(vb_i2c_bus().expander[EXPANDER_REG_OUTPUT], 0xFF);
        // A failed controller start leaves the card reset line alone: no 10 ms pulse. Either way
        // the line ends released.
        const bool pulsed = c.transfers > 0;
        // The reset pulse is the only 10 ms wait, so elapsed board time shows whether the pulse
        // happened.
        EXPECT_EQ(vb_now_ns() - t0 >= 10000 * VB_NS_PER_US, pulsed);
        EXPECT_EQ(vb_iic().gpo & IIC_GPO_CARD_RESET, IIC_GPO_CARD_RESET);
    }
}

} // namespace

// A bus held busy by someone else never lets the controller go idle: each access gives up after
// its bounded wait (about one second of board time) with the negative result callers handle.
TEST(I2cImIdleWait, BusThatStaysBusyFailsTheAccess)
{
    // No XIic_DynInit here: each accessor meets the busy bus directly.
    const UINTPTR base = open_iic({"i2c-busy"});
    ASSERT_NE(base, 0u);
    for (const AccessorSet& set : kSets) {
        const uint64_t start = vb_now_ns();
        EXPECT_EQ(set.write(base, I2C_ADDR_HDMI_TX, 0x10, 0x01), -1) << set.name;
        EXPECT_EQ(set.read(base, I2C_ADDR_HDMI_TX, 0x10, 0), -1) << set.name;
        EXPECT_EQ(set.sel(base, I2C_CHANNEL_HDMI_TX), 1) << set.name;
        const uint64_t elapsed = vb_now_ns() - start;
        // Three accesses of about one second each, checked within 900 to 1100 ms apiece, so 2.7 to
        // 3.3 s of board time per family.
        EXPECT_GE(elapsed, 3 * 900 * VB_NS_PER_S / 1000) << set.name;
        EXPECT_LE(elapsed, 3 * 1100 * VB_NS_PER_S / 1000) << set.name;
    }
    EXPECT_TRUE(vb_i2c_bus().log.empty());
    close_iic(base);
}
