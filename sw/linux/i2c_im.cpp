// I2C register accessors, channel select, controller and IO expander bring-up.
#include "i2c_im.h"

#include <cstdio>

#include "hw/iic_regs.h"
#include "plat/ptime.h"
#include "plat/regio.h"
#include "vendor/iic_driver.h"

namespace {

// The controller is idle when both FIFOs are empty and the bus is free. The wait is bounded so
// that a bus held low cannot hold the main thread for ever; callers handle the failure.
bool wait_idle(UINTPTR iic_base)
{
    for (u32 poll = 0; poll < I2C_IM_IDLE_POLLS; ++poll)
        if ((reg_read32(iic_base + IIC_SR) & IIC_SR_IDLE_MASK) == IIC_SR_IDLE)
            return true;
    return false;
}

int im_write(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 value)
{
    if (!wait_idle(iic_base))
        return -1;
    u8 bytes[2] = {reg, value};
    return XIic_DynSend(iic_base, dev_addr, bytes, 2, IIC_OPTION_STOP) == 2 ? 0 : -1;
}

int im_read(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 verbose, const char* verbose_format)
{
    if (!wait_idle(iic_base))
        return -1;
    // The register number goes out without a stop, so the receive follows with a repeated start.
    if (XIic_DynSend(iic_base, dev_addr, &reg, 1, IIC_OPTION_REPEATED_START) != 1)
        return -1;
    u8 value = 0;
    if (XIic_DynRecv(iic_base, dev_addr, &value, 1) != 1)
        return -2;
    if (verbose)
        std::printf(verbose_format, reg, value);
    return value;
}

// The multiplexer takes the channel mask as both register and value byte.
int im_sel(int (*write)(UINTPTR, u8, u8, u8), UINTPTR iic_base, u8 channel)
{
    return write(iic_base, I2C_ADDR_MUX, channel, channel) < 0 ? 1 : 0;
}

// Read-modify-write of the card reset line in the general-purpose output.
void set_card_reset_line(UINTPTR iic_base, bool high)
{
    const u32 gpo = reg_read32(iic_base + IIC_GPO);
    reg_write32(iic_base + IIC_GPO, high ? gpo | IIC_GPO_CARD_RESET : gpo & ~IIC_GPO_CARD_RESET);
}

} // namespace

int i2c_im_write(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 value)
{
    return im_write(iic_base, dev_addr, reg, value);
}

int i2c_im_read(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 verbose)
{
    return im_read(iic_base, dev_addr, reg, verbose, "\ti2c_im_read: reg %02x data %02x \n\r");
}

int i2c_im_sel(UINTPTR iic_base, u8 channel)
{
    return im_sel(i2c_im_write, iic_base, channel);
}

int adv7511_im_i2c_write(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 value)
{
    return im_write(iic_base, dev_addr, reg, value);
}

int adv7511_im_i2c_read(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 verbose)
{
    return im_read(iic_base, dev_addr, reg, verbose,
                   "\tadv7511_im_i2c_read: reg %02x data %02x \n\r");
}

int adv7511_im_i2c_sel(UINTPTR iic_base, u8 channel)
{
    return im_sel(adv7511_im_i2c_write, iic_base, channel);
}

int adv7611_im_i2c_write(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 value)
{
    return im_write(iic_base, dev_addr, reg, value);
}

int adv7611_im_i2c_read(UINTPTR iic_base, u8 dev_addr, u8 reg, u8 verbose)
{
    return im_read(iic_base, dev_addr, reg, verbose,
                   "\tadv7611_im_i2c_read: reg %02x data %02x \n\r");
}

int adv7611_im_i2c_sel(UINTPTR iic_base, u8 channel)
{
    return im_sel(adv7611_im_i2c_write, iic_base, channel);
}

void i2c_im_rst(UINTPTR iic_base)
{
    set_card_reset_line(iic_base, false);
    plat_usleep(10000);
    set_card_reset_line(iic_base, true);
}

int i2c_im_init(UINTPTR iic_base)
{
    if (XIic_DynInit(iic_base) != 0) {
        std::printf("Cannot init controller ... ");
        return 1;
    }
    i2c_im_rst(iic_base);
    if (i2c_im_write(iic_base, I2C_ADDR_MUX, I2C_CHANNEL_EXPANDER, I2C_CHANNEL_EXPANDER) < 0) {
        std::printf("Cannot select ZEVA IO Expander ... ");
        return 1;
    }
    if (i2c_im_write(iic_base, I2C_ADDR_EXPANDER, EXPANDER_REG_DIRECTION, EXPANDER_DIRECTIONS) < 0) {
        std::printf("Cannot configure IO Expander directions ... ");
        return 1;
    }
    if (i2c_im_write(iic_base, I2C_ADDR_EXPANDER, EXPANDER_REG_OUTPUT, EXPANDER_OUTPUTS_AT_START) < 0) {
        std::printf("Cannot configure IO Expander Outs ... ");
        return 1;
    }
    return 0;
}
