// The IO expander on the I2C bus and the card lines it drives (behaviour in vboard/iic_model.h).
#include "hw/iic_regs.h"
#include "vboard/hdmi_rx_model.h"
#include "vboard/hdmi_tx_model.h"
#include "vboard/i2c_device.h"
#include "vboard/iic_model.h"

namespace {

vb_reg_pointer pointer;

// Output lines drive their output bit; input lines float high on the card's pull-ups.
u8 line_levels()
{
    const u8* r = vb_i2c_bus().expander;
    const u8 dir = r[EXPANDER_REG_DIRECTION];
    return static_cast<u8>((r[EXPANDER_REG_OUTPUT] & ~dir) | dir);
}

void update_input()
{
    u8* r = vb_i2c_bus().expander;
    r[EXPANDER_REG_INPUT] = static_cast<u8>(line_levels() ^ (r[EXPANDER_REG_POLARITY] & r[EXPANDER_REG_DIRECTION]));
}

// The devices see the line levels (the polarity register only inverts what is read back).
void drive_lines()
{
    const u8 lines = line_levels();
    vb_hdmi_rx_lines((lines & EXPANDER_LINE_RX_RESET_N) != 0, (lines & EXPANDER_LINE_HOT_PLUG) != 0);
    vb_hdmi_tx_power_down((lines & EXPANDER_LINE_TX_POWER_DOWN) != 0);
}

bool claims(u8 address) { return address == I2C_ADDR_EXPANDER; }

bool ack(u8, bool)
{
    pointer.have_ptr = false;
    return true;
}

bool write(u8 byte)
{
    if (!pointer.have_ptr) {
        pointer.ptr = byte & 0x03;
        pointer.have_ptr = true;
    } else if (pointer.ptr != EXPANDER_REG_INPUT) {
        vb_i2c_bus().expander[pointer.ptr] = byte;
        update_input();
        drive_lines();
    }
    return true;
}

u8 read()
{
    update_input();
    return vb_i2c_bus().expander[pointer.ptr];
}

void stop() { pointer.have_ptr = false; }

// Every line an input, so the card's pull-ups take all of them high.
void reset()
{
    u8* r = vb_i2c_bus().expander;
    r[EXPANDER_REG_OUTPUT] = 0xFF;
    r[EXPANDER_REG_POLARITY] = 0x00;
    r[EXPANDER_REG_DIRECTION] = 0xFF;
    update_input();
    drive_lines();
    pointer = vb_reg_pointer();
}

} // namespace

const vb_i2c_device vb_i2c_expander_device = {"expander", I2C_CHANNEL_EXPANDER, true,
                                              claims, ack, write, read, stop, reset};
