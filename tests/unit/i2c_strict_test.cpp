// The card's reset line, general-purpose output bit 0 of the I2C controller (active low), holds
// the multiplexer and the IO expander in reset: a driver that leaves it low reaches nothing, and
// a pulse after the set-up undoes it.
#include "i2c_im.h"
#include "iic_test_util.h"
#include "plat/ptime.h"
#include "vboard/source.h"
#include "vendor/iic_driver.h"

namespace {

class CardReset : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = open_iic();
        ASSERT_NE(base, 0u);
    }
    void TearDown() override { close_iic(base); }
    void reset_line(bool released)
    {
        const u32 gpo = iic_reg(base, IIC_GPO);
        iic_set(base, IIC_GPO, released ? gpo | IIC_GPO_CARD_RESET : gpo & ~IIC_GPO_CARD_RESET);
    }
    UINTPTR base = 0;
};

// i2c_im_init with its last pulse step left out: the line stays low, the expander cannot be set.
TEST_F(CardReset, InitThatLeavesTheLineLowReachesNothing)
{
    ASSERT_EQ(XIic_DynInit(base), 0);
    reset_line(false);
    plat_usleep(10000);
    EXPECT_EQ(i2c_im_write(base, I2C_ADDR_MUX, I2C_CHANNEL_EXPANDER, I2C_CHANNEL_EXPANDER), -1);
    EXPECT_EQ(i2c_im_write(base, I2C_ADDR_EXPANDER, EXPANDER_REG_DIRECTION, 0xEA), -1);
    EXPECT_EQ(vb_i2c_bus().expander[EXPANDER_REG_DIRECTION], 0xFF);

    reset_line(true);
    EXPECT_EQ(i2c_im_write(base, I2C_ADDR_MUX, I2C_CHANNEL_EXPANDER, I2C_CHANNEL_EXPANDER), 0);
    EXPECT_EQ(i2c_im_write(base, I2C_ADDR_EXPANDER, EXPANDER_REG_DIRECTION, 0xEA), 0);
}

// A pulse after the set-up puts both devices back to power-on: no channel selected, every
// expander line an input, so the lines float high (receiver out of reset, hot plug asserted,
// transmitter powered down).
TEST_F(CardReset, PulseAfterTheSetUpUndoesIt)
{
    ASSERT_EQ(i2c_im_init(base), 0);
    ASSERT_EQ(vb_i2c_bus().mux_mask, I2C_CHANNEL_EXPANDER);
    ASSERT_FALSE(vb_source().hot_plug);
    reset_line(false);
    EXPECT_EQ(i2c_im_read(base, I2C_ADDR_EXPANDER, EXPANDER_REG_OUTPUT, 0), -1);
    reset_line(true);
    EXPECT_EQ(vb_i2c_bus().mux_mask, 0);
    EXPECT_EQ(vb_i2c_bus().expander[EXPANDER_REG_DIRECTION], 0xFF);
    EXPECT_EQ(vb_i2c_bus().expander[EXPANDER_REG_OUTPUT], 0xFF);
    EXPECT_TRUE(vb_source().hot_plug);
    EXPECT_EQ(i2c_im_read(base, I2C_ADDR_EXPANDER, EXPANDER_REG_OUTPUT, 0), -1); // no channel
    ASSERT_EQ(i2c_im_sel(base, I2C_CHANNEL_EXPANDER), 0);
    EXPECT_EQ(i2c_im_read(base, I2C_ADDR_EXPANDER, EXPANDER_REG_INPUT, 0), 0xFF);
}

} // namespace
