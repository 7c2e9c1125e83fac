// The HDMI transmitter on the I2C bus: a 256-byte register file with a live hot-plug status
// register (behaviour in vboard/iic_model.h and vboard/hdmi_tx_model.h).
#include "vboard/hdmi_tx_model.h"

#include <cstring>

#include "hw/iic_regs.h"
#include "vboard/i2c_device.h"
#include "vboard/iic_model.h"

namespace {

// The register pointer is set by the first byte written in a transfer and advances with each byte
// read or written.
vb_reg_pointer pointer;
bool powered_down = true; // power-on: the power-down line floats high

bool claims(u8 address) { return address == I2C_ADDR_HDMI_TX; }

bool ack(u8, bool)
{
    // Only a write's first byte sets the pointer, so a read transfer continues from where the last
    // transfer left it.
    pointer.have_ptr = false;
    return true;
}

bool write(u8 byte)
{
    u8* file = vb_i2c_bus().hdmi_tx;
    if (!pointer.have_ptr) {
        pointer.ptr = byte;
        pointer.have_ptr = true;
    } else if (pointer.ptr == VB_TX_REG_HPD_STATUS) {
        // The hot-plug status register is write-one-to-clear: bits set in the byte are cleared,
        // and the others stay.
        file[pointer.ptr++] &= static_cast<u8>(~byte);
    } else {
        file[pointer.ptr++] = byte;
    }
    return true;
}

u8 read()
{
    const u8 ptr = pointer.ptr++;
    const u8 value = vb_i2c_bus().hdmi_tx[ptr];
    if (ptr == VB_TX_REG_HPD_STATUS)
        return static_cast<u8>(VB_TX_SINK_CONNECTED | (value & VB_TX_INTERRUPT_FLAGS));
    return value;
}

void stop() { pointer.have_ptr = false; }

void reset()
{
    std::memset(vb_i2c_bus().hdmi_tx, 0, sizeof vb_i2c_bus().hdmi_tx);
    pointer = vb_reg_pointer();
    powered_down = true;
}

} // namespace

const vb_i2c_device vb_i2c_hdmi_tx_device = {"hdmi-tx", I2C_CHANNEL_HDMI_TX, false,
                                             claims, ack, write, read, stop, reset};

void vb_hdmi_tx_power_down(bool down)
{
    // The file is cleared only on the step into power-down; staying down or powering up keeps it.
    if (down && !powered_down)
        std::memset(vb_i2c_bus().hdmi_tx, 0, sizeof vb_i2c_bus().hdmi_tx);
    powered_down = down;
}
