// Register access to the devices of the FMC card over the I2C controller and its channel
// multiplexer, and the bring-up of the controller and the IO expander.
//
// Three accessor sets behave identically and differ only in their verbose print: the generic
// one (used by i2c_im_init), the transmitter's and the receiver's; each device driver makes all
// of its bus accesses, multiplexer and expander included, through its own set.
// Results: write 0 or -1; read the byte (0 to 255), -1 when sending the register number fails,
// -2 when receiving the byte fails; select 0 or 1; i2c_im_init 0 or 1.
#pragma once
#include "plat/types.h"

int i2c_im_write(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 value);
int i2c_im_read(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 verbose);
int i2c_im_sel(UINTPTR iic_base, u8 channel);

int adv7511_im_i2c_write(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 value);
int adv7511_im_i2c_read(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 verbose);
int adv7511_im_i2c_sel(UINTPTR iic_base, u8 channel);

int adv7611_im_i2c_write(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 value);
int adv7611_im_i2c_read(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 verbose);
int adv7611_im_i2c_sel(UINTPTR iic_base, u8 channel);

// Row types of the device drivers' register tables: a write, a read whose value is discarded,
// and the end of the table; rows of any other type are skipped.
constexpr u8 I2C_IM_ROW_END = 0;
constexpr u8 I2C_IM_ROW_WRITE = 'w';
constexpr u8 I2C_IM_ROW_READ = 'r';

int i2c_im_init(UINTPTR iic_base);
void i2c_im_rst(UINTPTR iic_base);

// Back-to-back status polls before an access gives up waiting for an idle controller (about one
// second of board time).
constexpr u32 I2C_IM_IDLE_POLLS = 1000000;
