// HDMI transmitter bring-up.
#include "adv7511_im.h"

#include <cstdio>

#include "hw/iic_regs.h"
#include "i2c_im.h"
#include "plat/ptime.h"

// The last row writes the clock-delay register 0xBA. adv7511_im_init later reads that register
// back, and adv7511_im_adjust_clkin_delay replaces only its bits 7 to 5.
const u8 adv7511_im_dvi_init_conf[ADV7511_DVI_INIT_ROWS + 1][ADV7511_ROW_BYTES] = {
    {'w', 0xD6, 0xC0}, {'w', 0x15, 0x02}, {'w', 0x16, 0x38}, {'w', 0x48, 0x10},
    {'w', 0x49, 0xA8}, {'w', 0x55, 0x00}, {'w', 0x56, 0x08}, {'w', 0x57, 0xC8},
    {'w', 0x59, 0x10}, {'w', 0x17, 0x04}, {'w', 0xD0, 0x70}, {'w', 0xAF, 0x06},
    {'w', 0x18, 0xC6}, {'w', 0x41, 0x10}, {'w', 0x98, 0x03}, {'w', 0x99, 0x02},
    {'w', 0x9A, 0xE0}, {'w', 0x9C, 0x30}, {'w', 0x9D, 0x61}, {'w', 0xA2, 0xA4},
    {'w', 0xA3, 0xA4}, {'w', 0xA5, 0x44}, {'w', 0xAB, 0x40}, {'w', 0xD1, 0xFF},
    {'w', 0xDE, 0x9C}, {'w', 0xE0, 0xD0}, {'w', 0xE4, 0x60}, {'w', 0xF9, 0x00},
    {'w', 0xFF, 0xFF}, {'w', 0xBA, 0x60}, {I2C_IM_ROW_END, 0, 0},
};

// This table is not const. adv7511_calc_embedded_syncs rewrites the value byte of each row before
// every run, while the types and registers stay fixed. The sync-control row always gets 0.
u8 adv7511_es_init_conf[ADV7511_ES_ROWS + 1][ADV7511_ROW_BYTES] = {
    {'w', ADV7511_REG_ES_HFP_HI, 0}, {'w', ADV7511_REG_ES_HFP_HSW, 0},
    {'w', ADV7511_REG_ES_HSW_VFP, 0}, {'w', ADV7511_REG_ES_VFP_VSW, 0},
    {'w', ADV7511_REG_ES_VSW_LO, 0}, {'w', ADV7511_REG_SYNC_CTRL, 0},
    {I2C_IM_ROW_END, 0, 0},
};

namespace {

// A channel is selected by writing its mask, as register and value, to the multiplexer; through
// the transmitter's own accessor set like every other access of this driver.
bool select_channel(UINTPTR iic_base, u8 channel)
{
    // The multiplexer stays on the selected channel for every later access until another select.
    return adv7511_im_i2c_write(iic_base, I2C_ADDR_MUX, channel, channel) >= 0;
}

// Reads the hot-plug register until a sink shows; false after the last read without one.
bool wait_for_sink(UINTPTR iic_base)
{
    for (int read = 0; read < ADV7511_HPD_WAIT_READS; ++read) {
        const int status = adv7511_im_i2c_read(iic_base, I2C_ADDR_HDMI_TX, ADV7511_REG_HPD_STATUS, 0);
        // Both bits of ADV7511_SINK_CONNECTED must be set. A status with only hot plug or only
        // sink sense counts as no sink, and so does a failed read, whose negative value fails the
        // first test.
        if (status >= 0 && (status & ADV7511_SINK_CONNECTED) == ADV7511_SINK_CONNECTED)
            return true;
        plat_usleep(ADV7511_HPD_WAIT_US);
    }
    return false;
}

// Prints without a line end and returns 1, so each failed step of adv7511_im_init reports itself
// and returns in one statement.
int fail(const char* message)
{
    std::printf("%s", message);
    return 1;
}

} // namespace

int adv7511_im_init_sequence(UINTPTR iic_base, u16 dev_addr, const u8 (*conf)[ADV7511_ROW_BYTES])
{
    // A failed select returns 1, while failed rows return negative values. Callers that test for
    // nonzero catch both.
    if (!select_channel(iic_base, I2C_CHANNEL_HDMI_TX))
        return 1;
    // Only the low byte of dev_addr is used as the bus address.
    const u8 addr = static_cast<u8>(dev_addr & 0xFF);
    // Rows run in table order up to the first I2C_IM_ROW_END row, which must be present. A table
    // whose first row is the end row does nothing except select the channel.
    for (int k = 0; conf[k][0] != I2C_IM_ROW_END; ++k) {
        const u8 type = conf[k][0], reg = conf[k][1], value = conf[k][2];
        if (type == I2C_IM_ROW_READ && adv7511_im_i2c_read(iic_base, addr, reg, value) < 0)
            return -1;
        if (type == I2C_IM_ROW_WRITE && adv7511_im_i2c_write(iic_base, addr, reg, value) < 0)
            return -2;
    }
    return 0;
}

void adv7511_calc_embedded_syncs(const adv7511_timing_t* timing, u8 (*es_conf)[ADV7511_ROW_BYTES])
{
    // The low 10 bits of hfp, hsw, vfp and vsw, packed most significant bit first into 40 bits.
    const u32 hfp = timing->hfp, hsw = timing->hsw, vfp = timing->vfp, vsw = timing->vsw;
    // Example: hfp 88, hsw 44, vfp 4, vsw 5. Taken as 10-bit fields, these concatenate to the
    // bytes 0x16, 0x02, 0xC0, 0x10 and 0x05. For instance, the second byte is (88 << 6) = 0x1600,
    // whose low byte is 0, ORed with 44 >> 4 = 2.
    const u32 values[ADV7511_ES_ROWS] = {
        hfp >> 2,
        (hfp << 6) | ((hsw >> 4) & 0x3F),
        (hsw << 4) | ((vfp >> 6) & 0x0F),
        (vfp << 2) | ((vsw >> 8) & 0x03),
        vsw,
        0x00,
    };
    // Only byte 2 of each row changes. The cast keeps the low 8 bits, so the bits shifted above
    // them are dropped, and values wider than 10 bits lose their high bits in the same way.
    for (int row = 0; row < ADV7511_ES_ROWS; ++row)
        es_conf[row][2] = static_cast<u8>(values[row] & 0xFF);
}

int adv7511_im_pd(UINTPTR iic_base, u8 power_down)
{
    if (!select_channel(iic_base, I2C_CHANNEL_EXPANDER))
        return -1;
    const int outputs = adv7511_im_i2c_read(iic_base, I2C_ADDR_EXPANDER, EXPANDER_REG_OUTPUT, 0);
    if (outputs < 0)
        return -2;
    const u8 line = EXPANDER_LINE_TX_POWER_DOWN;
    // Only the power-down line changes: it is set for a nonzero power_down and cleared for zero.
    // Every other expander output keeps the state just read.
    const u8 value = static_cast<u8>(power_down ? outputs | line : outputs & ~line);
    if (adv7511_im_i2c_write(iic_base, I2C_ADDR_EXPANDER, EXPANDER_REG_OUTPUT, value) < 0)
        return -3;
    return 0;
}

int adv7511_im_adjust_clkin_delay(UINTPTR iic_base, u8 delay)
{
    if (!select_channel(iic_base, I2C_CHANNEL_HDMI_TX))
        return 1;
    const int current = adv7511_im_i2c_read(iic_base, I2C_ADDR_HDMI_TX, ADV7511_REG_CLKIN_DELAY, 0);
    if (current < 0)
        return 1;
    // Example: delay 0xA3 and a current value of 0x4C give 0xA0 | 0x0C = 0xAC.
    const u8 value = static_cast<u8>((delay & ADV7511_CLKIN_DELAY_MASK) |
                                     (current & ~ADV7511_CLKIN_DELAY_MASK));
    return adv7511_im_i2c_write(iic_base, I2C_ADDR_HDMI_TX, ADV7511_REG_CLKIN_DELAY, value) < 0 ? 1 : 0;
}

int adv7511_im_init(UINTPTR iic_base, const adv7511_timing_t* timing, u8 clk_delay, u8 wait_hpd)
{
    // This is the power cycle: down, 10 ms, up, 10 ms. adv7511_im_pd returns only 0 or negative
    // values, so a test for < 0 catches every failure.
    if (adv7511_im_pd(iic_base, 1) < 0)
        return fail("Cannot power down the codec ... ");
    plat_usleep(ADV7511_POWER_CYCLE_US);
    if (adv7511_im_pd(iic_base, 0) < 0)
        return fail("Cannot power up the codec ... ");
    plat_usleep(ADV7511_POWER_CYCLE_US);
    // adv7511_im_pd left the multiplexer on the expander's channel, so the transmitter's channel
    // must be selected again before any access to it.
    if (!select_channel(iic_base, I2C_CHANNEL_HDMI_TX))
        return fail("Cannot switch I2C MUX to ADV7511 ... ");
    if (adv7511_im_i2c_write(iic_base, I2C_ADDR_HDMI_TX, ADV7511_REG_HPD_STATUS,
                             ADV7511_HPD_INT_CLEAR) < 0)
        return fail("Cannot clear ADV7511 HPD interrupt ... ");
    // With wait_hpd zero, configuration proceeds with or without a sink.
    if (wait_hpd && !wait_for_sink(iic_base))
        return fail("HDMI cable is unplugged ... ");
    if (adv7511_im_init_sequence(iic_base, I2C_ADDR_HDMI_TX, adv7511_im_dvi_init_conf) != 0)
        return fail("Cannot configure the codec ... ");
    // The shared table must be refilled from this timing before its run. Otherwise it still holds
    // the values of the previous call, or zeros on the first call.
    adv7511_calc_embedded_syncs(timing, adv7511_es_init_conf);
    if (adv7511_im_init_sequence(iic_base, I2C_ADDR_HDMI_TX, adv7511_es_init_conf) != 0)
        return fail("Cannot configure embedded syncs ... ");
    // This runs after both tables, because the DVI table's last row writes the same register. The
    // delay bits set here are therefore the ones that remain.
    if (adv7511_im_adjust_clkin_delay(iic_base, clk_delay) != 0)
        return fail("Cannot adjust inpt clock delay ... ");
    return 0;
}
