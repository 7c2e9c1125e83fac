// The HDMI transmitter driver against the virtual board's bus.
#include <cstring>

#include "adv7511_im.h"
#include "i2c_fail_after.h"
#include "i2c_im.h"
#include "iic_test_util.h"
#include "vendor/iic_driver.h"

namespace {

// Start-up mode: 3840x1080p30 (hfp 88, hsw 44, vfp 3, vsw 5).
const adv7511_timing_t kStartupMode = {3840, 88, 44, 118, 0, 1080, 3, 5, 132, 1};

using Bytes = std::vector<u8>;

// The data bytes of the acknowledged write transfers to ADDRESS, in order.
std::vector<Bytes> writes_to(u8 address)
{
    // Only transfers that ended in a stop count, so a write refused with a NAK is left out.
    std::vector<Bytes> writes;
    for (const vb_i2c_transfer& t : vb_i2c_bus().log)
        if (t.address == address && !t.read && t.outcome == vb_i2c_outcome::stop)
            writes.push_back(t.bytes);
    return writes;
}

// Read transfers to the transmitter whose register phase named REG.
int reads_of(u8 reg)
{
    // A read is counted when the transfer just before it carried exactly the one byte REG, its
    // register phase. That is why the scan starts at k = 1.
    const std::vector<vb_i2c_transfer>& log = vb_i2c_bus().log;
    int n = 0;
    for (size_t k = 1; k < log.size(); ++k)
        n += log[k].read && log[k].address == I2C_ADDR_HDMI_TX && log[k - 1].bytes == Bytes{reg};
    return n;
}

size_t naks()
{
    size_t n = 0;
    for (const vb_i2c_transfer& t : vb_i2c_bus().log)
        n += t.outcome == vb_i2c_outcome::nak;
    return n;
}

// These are the five registers 0x30 to 0x34 and 0x17, in the same order as the rows of the
// embedded-sync table.
Bytes es_registers()
{
    const u8* tx = vb_i2c_bus().hdmi_tx;
    return {tx[0x30], tx[0x31], tx[0x32], tx[0x33], tx[0x34], tx[0x17]};
}

class Adv7511 : public ::testing::Test {
protected:
    // A board after start-up's I2C bring-up, with an empty bus log.
    void open(const std::vector<std::string>& faults = {})
    {
        // Closing and reopening gives every case in a loop a fresh board with its own faults. The
        // I2C bring-up's printing is captured and thrown away.
        close_iic(base);
        base = open_iic(faults);
        ASSERT_NE(base, 0u);
        testing::internal::CaptureStdout();
        const int init = i2c_im_init(base);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(init, 0);
        // The log is cleared so each check sees only the transfers of the call under test.
        vb_i2c_bus().log.clear();
    }
    int init(const adv7511_timing_t& timing = kStartupMode, u8 wait = 0)
    {
        testing::internal::CaptureStdout();
        // 0x20 is the clock delay. With WAIT at 0 the hot-plug status is never read.
        const int result = adv7511_im_init(base, &timing, 0x20, wait);
        out = testing::internal::GetCapturedStdout();
        return result;
    }
    void TearDown() override { close_iic(base); }
    UINTPTR base = 0;
    std::string out;
};

TEST(Adv7511EmbeddedSyncs, PacksTheLowTenBitsOfEachValue)
{
    struct Case {
        u32 hfp, hsw, vfp, vsw;
        Bytes values; // registers 0x30 .. 0x34, 0x17
    };
    // Worked example for the first row, hfp 88, hsw 44, vfp 3, vsw 5: 0x30 = 88>>2 = 0x16. 0x31 =
    // (88&3)<<6 | 44>>4 = 0x02. 0x32 = (44&15)<<4 | 3>>6 = 0xC0. 0x33 = (3&63)<<2 | 5>>8 = 0x0C.
    // 0x34 = 5. Register 0x17 gets 0 in every case, even with the other fields all ones.
    const Case cases[] = {
        {88, 44, 3, 5, {0x16, 0x02, 0xC0, 0x0C, 0x05, 0x00}},
        {1023, 1023, 1023, 1023, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {1024, 1024 + 2048, 0x400, 0xFC00, {0, 0, 0, 0, 0, 0}},
        {0x003, 0, 0, 0, {0x00, 0xC0, 0, 0, 0, 0}},
        {0x004, 0, 0, 0, {0x01, 0x00, 0, 0, 0, 0}},
        {0, 0x3F0, 0, 0, {0, 0x3F, 0x00, 0, 0, 0}},
        {0, 0x00F, 0, 0, {0, 0x00, 0xF0, 0, 0, 0}},
        {0, 0, 0x3C0, 0, {0, 0, 0x0F, 0x00, 0, 0}},
        {0, 0, 0x03F, 0, {0, 0, 0x00, 0xFC, 0, 0}},
        {0, 0, 0, 0x300, {0, 0, 0, 0x03, 0x00, 0}},
        {0, 0, 0, 0x0FF, {0, 0, 0, 0x00, 0xFF, 0}},
    };
    const Bytes registers = {0x30, 0x31, 0x32, 0x33, 0x34, 0x17};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hfp << " " << c.hsw << " " << c.vfp << " " << c.vsw);
        // The fields the encoding ignores are all ones; the table holds a previous encoding.
        adv7511_timing_t t;
        std::memset(&t, 0xFF, sizeof t);
        t.hfp = c.hfp, t.hsw = c.hsw, t.vfp = c.vfp, t.vsw = c.vsw;
        for (int row = 0; row < ADV7511_ES_ROWS; ++row)
            adv7511_es_init_conf[row][2] = 0xAA;
        adv7511_calc_embedded_syncs(&t, adv7511_es_init_conf);
        for (int row = 0; row < ADV7511_ES_ROWS; ++row) {
            EXPECT_EQ(adv7511_es_init_conf[row][0], I2C_IM_ROW_WRITE);
            EXPECT_EQ(adv7511_es_init_conf[row][1], registers[row]);
            EXPECT_EQ(adv7511_es_init_conf[row][2], c.values[row]) << "row " << row;
        }
        // A terminator row follows the last register row.
        EXPECT_EQ(adv7511_es_init_conf[ADV7511_ES_ROWS][0], I2C_IM_ROW_END);
    }
}

TEST_F(Adv7511, BringUpPowerCyclesThenProgramsInOrder)
{
    open();
    vb_i2c_bus().expander[EXPANDER_REG_OUTPUT] |= 0x80; // another line, left alone
    vb_i2c_bus().hdmi_tx[0x40] = 0x77;                   // lost in the power cycle
    const uint64_t t0 = vb_now_ns();
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(out, "");
    // The power cycle takes at least 20 ms of board time.
    EXPECT_GE(vb_now_ns() - t0, 20000 * VB_NS_PER_US);

    // The power-down line goes high, then low, before the transmitter is addressed.
    const std::vector<Bytes> expander = writes_to(I2C_ADDR_EXPANDER);
    // 0x91 and 0x81 differ only in 0x10, the power-down line. The 0x80 set above is carried
    // through both writes.
    EXPECT_EQ(expander, (std::vector<Bytes>{{EXPANDER_REG_OUTPUT, 0x91}, {EXPANDER_REG_OUTPUT, 0x81}}));
    const std::vector<vb_i2c_transfer>& log = vb_i2c_bus().log;
    size_t first_tx = 0, last_expander = 0;
    for (size_t k = 0; k < log.size(); ++k) {
        if (log[k].address == I2C_ADDR_EXPANDER)
            last_expander = k;
        if (log[k].address == I2C_ADDR_HDMI_TX && !first_tx)
            first_tx = k;
    }
    // Every expander transfer comes before the first transfer to the transmitter.
    EXPECT_LT(last_expander, first_tx);

    // Interrupt clear, the thirty rows of the set-up table as listed for this card, the embedded
    // syncs of the start-up mode, then the clock delay.
    const std::vector<Bytes> expected = {
        {0x96, 0x20},
        {0xD6, 0xC0}, {0x15, 0x02}, {0x16, 0x38}, {0x48, 0x10}, {0x49, 0xA8}, {0x55, 0x00},
        {0x56, 0x08}, {0x57, 0xC8}, {0x59, 0x10}, {0x17, 0x04}, {0xD0, 0x70}, {0xAF, 0x06},
        {0x18, 0xC6}, {0x41, 0x10}, {0x98, 0x03}, {0x99, 0x02}, {0x9A, 0xE0}, {0x9C, 0x30},
        {0x9D, 0x61}, {0xA2, 0xA4}, {0xA3, 0xA4}, {0xA5, 0x44}, {0xAB, 0x40}, {0xD1, 0xFF},
        {0xDE, 0x9C}, {0xE0, 0xD0}, {0xE4, 0x60}, {0xF9, 0x00}, {0xFF, 0xFF}, {0xBA, 0x60},
        {0x30, 0x16}, {0x31, 0x02}, {0x32, 0xC0}, {0x33, 0x0C}, {0x34, 0x05}, {0x17, 0x00},
        {0xBA, 0x20}};
    EXPECT_EQ(writes_to(I2C_ADDR_HDMI_TX), expected);
    EXPECT_EQ(reads_of(ADV7511_REG_HPD_STATUS), 0);
    // The clock delay register is read once, for its read-modify-write. No hot-plug status is read
    // because the wait is 0.
    EXPECT_EQ(reads_of(ADV7511_REG_CLKIN_DELAY), 1);

    EXPECT_EQ(es_registers(), (Bytes{0x16, 0x02, 0xC0, 0x0C, 0x05, 0x00}));
    EXPECT_EQ(vb_i2c_bus().hdmi_tx[ADV7511_REG_CLKIN_DELAY], 0x20);
    // Register 0x40 is back at zero, which shows the power cycle reset the transmitter's
    // registers.
    EXPECT_EQ(vb_i2c_bus().hdmi_tx[0x40], 0x00);
    EXPECT_EQ(vb_i2c_bus().mux_mask, I2C_CHANNEL_HDMI_TX);
    EXPECT_EQ(vb_i2c_bus().expander[EXPANDER_REG_OUTPUT], 0x81);
}

TEST_F(Adv7511, ARepeatedSetUpSendsTheNewTiming)
{
    open();
    ASSERT_EQ(init(), 0);
    const adv7511_timing_t vga = {640, 8, 96, 56, 0, 480, 2, 18, 25, 0};
    ASSERT_EQ(init(vga), 0);
    // VGA's hfp 8, hsw 96, vfp 2, vsw 18 give: 8>>2 = 0x02, 96>>4 = 0x06, (96&15)<<4 = 0x00, 2<<2
    // = 0x08, and 18 = 0x12.
    EXPECT_EQ(es_registers(), (Bytes{0x02, 0x06, 0x00, 0x08, 0x12, 0x00}));
}

TEST_F(Adv7511, FailureAtEachStepPrintsItAndStops)
{
    // Bus transfers of each step of a set-up without the sink wait: a power-line change is a
    // select, a read (two transfers) and a write; a table run a select and one per row.
    struct Step {
        size_t transfers;
        const char* message;
    };
    const Step steps[] = {
        {4, "Cannot power down the codec ... "},
        {4, "Cannot power up the codec ... "},
        {1, "Cannot switch I2C MUX to ADV7511 ... "},
        {1, "Cannot clear ADV7511 HPD interrupt ... "},
        {1 + ADV7511_DVI_INIT_ROWS, "Cannot configure the codec ... "},
        {1 + ADV7511_ES_ROWS, "Cannot configure embedded syncs ... "},
        {4, "Cannot adjust inpt clock delay ... "},
    };
    size_t first = 0;
    for (const Step& step : steps) {
        // The bus is failed at each transfer of the step in turn. Every one of those failures must
        // stop the set-up with that step's message and no further transfer.
        for (size_t k = first; k < first + step.transfers; ++k) {
            SCOPED_TRACE(testing::Message() << "bus fails after " << k << " transfers");
            open();
            i2c_fail_after(k);
            EXPECT_EQ(init(), 1);
            EXPECT_EQ(out, step.message);
            // Nothing runs after the failed transfer.
            EXPECT_EQ(naks(), 1u);
            EXPECT_EQ(vb_i2c_bus().log.back().outcome, vb_i2c_outcome::nak);
            // A failure while powering up leaves the power-down line set.
            if (step.message == steps[1].message) { // stays powered down
                EXPECT_EQ(vb_i2c_bus().expander[EXPANDER_REG_OUTPUT] & EXPANDER_LINE_TX_POWER_DOWN,
                          EXPANDER_LINE_TX_POWER_DOWN);
            }
        }
        first += step.transfers;
    }
    open();
    // Failing after the total count of transfers fails none of them. The log then holds exactly
    // that many transfers, so the step counts above cover the whole set-up.
    i2c_fail_after(first);
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(vb_i2c_bus().log.size(), first);
}

// The board's transmitter always reports a sink; the wait is made to find none by failing every
// read from the hot-plug interrupt clear on.
void refuse_reads_after_hpd_clear(uint64_t)
{
    const std::vector<vb_i2c_transfer>& log = vb_i2c_bus().log;
    // This runs from the board clock's hooks and ignores its argument. It looks only at the newest
    // log entry, so it arms once the clear write is logged. Nothing here resets the flag
    // afterwards.
    if (!log.empty() && log.back().bytes == Bytes{ADV7511_REG_HPD_STATUS, ADV7511_HPD_INT_CLEAR})
        vb_i2c_bus().nak_read_address = true;
}

TEST_F(Adv7511, SinkWait)
{
    struct Case {
        const char* what;
        u8 wait;
        bool refuse_reads;
        int result;
        const char* message;
        int reads;
    };
    // Without a sink, the wait reads the status 99 times and then gives up. Without the wait, the
    // refused reads first hit the clock delay's read-modify-write, so that step's message is
    // printed instead.
    const Case cases[] = {
        {"no wait", 0, false, 0, "", 0},
        {"sink connected", 1, false, 0, "", 1},
        {"no sink", 1, true, 1, "HDMI cable is unplugged ... ", 99},
        {"no wait, no sink", 0, true, 1, "Cannot adjust inpt clock delay ... ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        if (c.refuse_reads)
            vb_clock_add_hook(refuse_reads_after_hpd_clear);
        EXPECT_EQ(init(kStartupMode, c.wait), c.result);
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(reads_of(ADV7511_REG_HPD_STATUS), c.reads);
        // A failed wait sends nothing after its reads.
        if (c.wait && c.result) {
            EXPECT_TRUE(vb_i2c_bus().log.back().read);
        }
        // In every case the first write to the transmitter is the hot-plug interrupt clear.
        EXPECT_EQ(writes_to(I2C_ADDR_HDMI_TX).front(),
                  (Bytes{ADV7511_REG_HPD_STATUS, ADV7511_HPD_INT_CLEAR}));
    }
}

TEST_F(Adv7511, TableRun)
{
    // A row is an operation, a register and a value. The table ends at its first end row, so the
    // 'w' row after it in the empty table is never sent.
    const u8 empty[][ADV7511_ROW_BYTES] = {{I2C_IM_ROW_END, 0x10, 0x11}, {'w', 0x12, 0x13}};
    const u8 mixed[][ADV7511_ROW_BYTES] = {
        {'r', 0x10, 1}, {'x', 0x11, 0x22}, {'w', 0x12, 0x33}, {'w', 0x13, 0x44}, {0, 0, 0}};
    const u8 writes[][ADV7511_ROW_BYTES] = {{'w', 0x12, 0x33}, {'w', 0x13, 0x44}, {0, 0, 0}};
    struct Case {
        const char* what;
        const u8 (*conf)[ADV7511_ROW_BYTES];
        std::vector<std::string> faults;
        size_t fail_after;
        int result;
        Bytes regs_12_13;
        const char* printed;
    };
    // In the mixed table the 'r' row prints 0x10's value 0x5A and the 'x' row is skipped. The
    // results are 1 when the channel select fails, -1 when a read row fails and -2 when a write
    // row fails. Failing after 2 transfers lets the select and the first write through, so 0x12
    // becomes 0x33 while 0x13 stays 0.
    const Case cases[] = {
        {"empty", empty, {}, SIZE_MAX, 0, {0, 0}, ""},
        {"mixed", mixed, {}, SIZE_MAX, 0, {0x33, 0x44}, "\tadv7511_im_i2c_read: reg 10 data 5a \n\r"},
        {"no channel", writes, {"i2c-nak:mux"}, SIZE_MAX, 1, {0, 0}, ""},
        {"read row fails", mixed, {"i2c-nak:hdmi-tx"}, SIZE_MAX, -1, {0, 0}, ""},
        {"write row fails", writes, {"i2c-nak:hdmi-tx"}, SIZE_MAX, -2, {0, 0}, ""},
        {"second write fails", writes, {}, 2, -2, {0x33, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        close_iic(base);
        base = open_iic(c.faults);
        ASSERT_EQ(XIic_DynInit(base), 0);
        if (c.fail_after != SIZE_MAX)
            i2c_fail_after(c.fail_after);
        vb_i2c_bus().hdmi_tx[0x10] = 0x5A;
        testing::internal::CaptureStdout();
        // Only the low 8 bits of the device address count.
        EXPECT_EQ(adv7511_im_init_sequence(base, 0x100 | I2C_ADDR_HDMI_TX, c.conf), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        const u8* tx = vb_i2c_bus().hdmi_tx;
        EXPECT_EQ((Bytes{tx[0x12], tx[0x13]}), c.regs_12_13);
        EXPECT_EQ(tx[0x11], 0);
        if (c.result != 1) {
            // The first transfer selects the transmitter's channel on the multiplexer. It is
            // checked unless that select is the step that failed.
            EXPECT_EQ(vb_i2c_bus().log.front().bytes,
                      (Bytes{I2C_CHANNEL_HDMI_TX, I2C_CHANNEL_HDMI_TX}));
        }
        if (c.conf == empty) {
            // With the empty table only that select goes out.
            EXPECT_EQ(vb_i2c_bus().log.size(), 1u);
        }
    }
}

TEST_F(Adv7511, PowerDownLineKeepsTheOtherLines)
{
    struct Case {
        u8 flag;
        size_t fail_after;
        int result;
        u8 outputs; // expander outputs after the call, from 0x05 before
    };
    // Flag 1 sets the 0x10 line, taking 0x05 to 0x15, and flag 0 clears it. Failing after 0, 1 or
    // 3 transfers hits the select, the read or the write, which give -1, -2 and -3. After any
    // failure the outputs are unchanged.
    const Case cases[] = {
        {1, SIZE_MAX, 0, 0x15}, {0, SIZE_MAX, 0, 0x05}, {1, 0, -1, 0x05},
        {1, 1, -2, 0x05},       {1, 3, -3, 0x05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.flag) << " failing after " << c.fail_after);
        open();
        vb_i2c_bus().expander[EXPANDER_REG_OUTPUT] = c.flag ? 0x05 : 0x15;
        vb_i2c_bus().mux_mask = I2C_CHANNEL_HDMI_TX;
        if (c.fail_after != SIZE_MAX)
            i2c_fail_after(c.fail_after);
        EXPECT_EQ(adv7511_im_pd(base, c.flag), c.result);
        EXPECT_EQ(vb_i2c_bus().expander[EXPANDER_REG_OUTPUT], c.result ? (c.flag ? 0x05 : 0x15) : c.outputs);
        // Unless the select itself failed, the multiplexer is left on the expander's channel.
        if (c.result != -1) {
            EXPECT_EQ(vb_i2c_bus().mux_mask, I2C_CHANNEL_EXPANDER);
        }
    }
}

TEST_F(Adv7511, ClockDelayReplacesBitsSevenToFive)
{
    struct Case {
        u8 delay, before, after;
        size_t fail_after;
        int result;
    };
    // Bits 7 to 5 of the delay replace those of the register, and bits 4 to 0 are kept. Example:
    // delay 0x3F on 0x0A gives 0x20 | 0x0A = 0x2A. A failure at any transfer returns 1 and leaves
    // the register unchanged.
    const Case cases[] = {
        {0x20, 0x60, 0x20, SIZE_MAX, 0}, {0x20, 0x1F, 0x3F, SIZE_MAX, 0},
        {0xFF, 0x00, 0xE0, SIZE_MAX, 0}, {0x3F, 0x0A, 0x2A, SIZE_MAX, 0},
        {0x20, 0x60, 0x60, 0, 1},        {0x20, 0x60, 0x60, 1, 1},
        {0x20, 0x60, 0x60, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.delay) << " on " << int(c.before));
        open();
        vb_i2c_bus().hdmi_tx[ADV7511_REG_CLKIN_DELAY] = c.before;
        if (c.fail_after != SIZE_MAX)
            i2c_fail_after(c.fail_after);
        EXPECT_EQ(adv7511_im_adjust_clkin_delay(base, c.delay), c.result);
        EXPECT_EQ(vb_i2c_bus().hdmi_tx[ADV7511_REG_CLKIN_DELAY], c.after);
    }
}

} // namespace
