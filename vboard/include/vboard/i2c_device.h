// One device on the virtual board's I2C bus, as the bus (vboard/models/i2c_bus.cpp) drives it.
// The devices' behaviour is described in vboard/iic_model.h.
#pragma once
#include "plat/types.h"

struct vb_i2c_device {
    const char* name;              // as in the fault names: i2c-nak:NAME, ...
    u8 channel;                    // multiplexer channel bit that reaches it; 0: always reachable
    bool on_card_reset;            // the card's reset line holds it in reset
    bool (*claims)(u8 address);    // the device has this 7-bit address (now)
    bool (*ack)(u8 address, bool read); // address phase; false: the device does not answer
    bool (*write)(u8 byte);        // a data byte of a write transfer; false: not acknowledged
    u8 (*read)();                  // the next byte of a read transfer
    void (*stop)();                // the transfer ended (stop, repeated start, NAK or abort)
    void (*reset)();               // power-on state
};

extern const vb_i2c_device vb_i2c_expander_device;
extern const vb_i2c_device vb_i2c_hdmi_tx_device;
extern const vb_i2c_device vb_i2c_hdmi_rx_device;

// A register file's pointer: the first byte of a write transfer sets it, data bytes and read bytes
// move it on (wrapping from 0xFF to 0x00).
struct vb_reg_pointer {
    u8 ptr = 0;
    bool have_ptr = false; // the pointer byte of the current write transfer has come
};
