// The I2C controller model at register level, and the devices on its bus.
#include "iic_test_util.h"

namespace {

class IicModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = open_iic();
        ASSERT_NE(base, 0u);
        iic_set(base, IIC_CR, IIC_CR_ENABLE);
    }
    void TearDown() override { close_iic(base); }
    void word(u32 w) { iic_set(base, IIC_TX_FIFO, w); }
    u32 sr() { return iic_reg(base, IIC_SR); }
    // A write transfer {START addr, bytes..., STOP on the last}.
    void write(u8 address, const std::vector<u8>& bytes)
    {
        word(IIC_TX_START | address << 1);
        for (size_t k = 0; k < bytes.size(); ++k)
            word(bytes[k] | (k + 1 == bytes.size() ? IIC_TX_STOP : 0));
    }
    UINTPTR base = 0;
};

TEST_F(IicModel, SoftResetRestoresThePowerOnRegisters)
{
    EXPECT_EQ(iic_reg(base, IIC_ISR), IIC_ISR_TX_EMPTY | IIC_ISR_BUS_NOT_BUSY);
    iic_set(base, IIC_ISR, IIC_ISR_TX_EMPTY); // write one to clear
    EXPECT_EQ(iic_reg(base, IIC_ISR), IIC_ISR_BUS_NOT_BUSY);
    EXPECT_EQ(iic_reg(base, IIC_GPO), IIC_GPO_CARD_RESET); // the design's default: released
    iic_set(base, IIC_RX_FIFO_PIRQ, 0x1F);
    iic_set(base, IIC_GPO, 0x1F1); // eight outputs; the reset line stays released
    word(IIC_TX_START | I2C_ADDR_MUX << 1); // bus held
    EXPECT_EQ(sr(), IIC_SR_TX_FIFO_EMPTY | IIC_SR_RX_FIFO_EMPTY | IIC_SR_BUS_BUSY);
    EXPECT_EQ(iic_reg(base, IIC_RX_FIFO_PIRQ), 0x0Fu);
    EXPECT_EQ(iic_reg(base, IIC_GPO), 0xF1u);
    iic_set(base, IIC_RESETR, 0x05); // not the key: nothing
    EXPECT_EQ(iic_reg(base, IIC_CR), IIC_CR_ENABLE);
    iic_set(base, IIC_RESETR, IIC_RESET_KEY);
    for (u32 off : {IIC_CR, IIC_RX_FIFO_PIRQ, IIC_RESETR})
        EXPECT_EQ(iic_reg(base, off), 0u) << off;
    EXPECT_EQ(iic_reg(base, IIC_GPO), IIC_GPO_CARD_RESET);
    EXPECT_EQ(iic_reg(base, IIC_ISR), IIC_ISR_TX_EMPTY | IIC_ISR_BUS_NOT_BUSY);
    EXPECT_EQ(sr(), IIC_SR_IDLE);
    EXPECT_EQ(last_transfer().outcome, vb_i2c_outcome::aborted);
}

TEST_F(IicModel, ReadCountBytesThroughTheReceiveFifo)
{
    vb_i2c_bus().mux_mask = I2C_CHANNEL_HDMI_TX;
    for (int k = 0; k < 256; ++k)
        vb_i2c_bus().hdmi_tx[k] = static_cast<u8>(k);
    iic_set(base, IIC_RX_FIFO_PIRQ, 3);
    write(I2C_ADDR_HDMI_TX, {0x10}); // pointer only
    word(IIC_TX_START | I2C_ADDR_HDMI_TX << 1 | IIC_TX_READ);
    word(IIC_TX_STOP | 20);
    EXPECT_TRUE(iic_reg(base, IIC_ISR) & IIC_ISR_RX_FULL);
    // 16 in the FIFO; the other 4 follow as room comes; the bus stays busy until the last is in.
    EXPECT_EQ(sr(), IIC_SR_TX_FIFO_EMPTY | IIC_SR_RX_FIFO_FULL | IIC_SR_BUS_BUSY);
    for (u32 k = 0; k < 20; ++k) {
        EXPECT_EQ((sr() & IIC_SR_BUS_BUSY) != 0, k < 4) << k;
        EXPECT_EQ(iic_reg(base, IIC_RX_FIFO), 0x10 + k);
    }
    EXPECT_EQ(sr(), IIC_SR_IDLE);
    EXPECT_EQ(iic_reg(base, IIC_RX_FIFO), 0u); // empty FIFO
    EXPECT_EQ(last_transfer().bytes.size(), 20u);
}

TEST_F(IicModel, NakDropsTheRestOfTheTransfer)
{
    write(I2C_ADDR_HDMI_RX_IO, {0x01, 0x02}); // channel not selected
    EXPECT_EQ(iic_reg(base, IIC_ISR) & IIC_ISR_TX_ERROR, IIC_ISR_TX_ERROR);
    EXPECT_EQ(sr(), IIC_SR_IDLE);
    EXPECT_EQ(vb_i2c_bus().hdmi_rx_io[0x01], 0x00);
    ASSERT_EQ(vb_i2c_bus().log.size(), 1u); // the data words after the NAK were dropped
    EXPECT_EQ(last_transfer().outcome, vb_i2c_outcome::nak);
}

TEST_F(IicModel, ExpanderRegisters)
{
    struct Case {
        std::vector<u8> write; // pointer then data
        u8 input, output, polarity, direction;
    } cases[] = {
        {{EXPANDER_REG_DIRECTION, 0xEA}, 0xFF, 0xFF, 0x00, 0xEA},
        {{EXPANDER_REG_OUTPUT, 0x01}, 0xEB, 0x01, 0x00, 0xEA},
        {{EXPANDER_REG_POLARITY, 0x03}, 0xE9, 0x01, 0x03, 0xEA},
        {{EXPANDER_REG_INPUT, 0x00}, 0xE9, 0x01, 0x03, 0xEA}, // the input register is read only
        {{0x07, 0x00}, 0x01, 0x01, 0x03, 0x00},               // two pointer bits; all outputs
    };
    vb_i2c_bus().mux_mask = I2C_CHANNEL_EXPANDER;
    for (const Case& c : cases) {
        write(I2C_ADDR_EXPANDER, c.write);
        const u8* r = vb_i2c_bus().expander;
        EXPECT_EQ(r[EXPANDER_REG_OUTPUT], c.output);
        EXPECT_EQ(r[EXPANDER_REG_POLARITY], c.polarity);
        EXPECT_EQ(r[EXPANDER_REG_DIRECTION], c.direction);
        write(I2C_ADDR_EXPANDER, {EXPANDER_REG_INPUT});
        word(IIC_TX_START | I2C_ADDR_EXPANDER << 1 | IIC_TX_READ);
        word(IIC_TX_STOP | 1);
        EXPECT_EQ(iic_reg(base, IIC_RX_FIFO), c.input);
    }
}

TEST_F(IicModel, StalledWordsWaitUntilTheControllerIsDisabled)
{
    close_iic(base);
    base = open_iic({"i2c-stall:hdmi-tx"});
    iic_set(base, IIC_CR, IIC_CR_ENABLE);
    vb_i2c_bus().mux_mask = I2C_CHANNEL_HDMI_TX;
    write(I2C_ADDR_HDMI_TX, {0x01, 0x02});
    EXPECT_EQ(vb_iic().tx_fifo.size(), 2u);
    EXPECT_EQ(sr(), IIC_SR_RX_FIFO_EMPTY | IIC_SR_BUS_BUSY);
    iic_set(base, IIC_CR, IIC_CR_ENABLE | IIC_CR_TX_FIFO_RESET); // FIFO emptied, bus still held
    EXPECT_EQ(sr(), IIC_SR_TX_FIFO_EMPTY | IIC_SR_RX_FIFO_EMPTY | IIC_SR_BUS_BUSY);
    word(0x03); // lost while the reset bit is set
    EXPECT_TRUE(vb_iic().tx_fifo.empty());
    iic_set(base, IIC_CR, 0); // disabled: aborted, bus released
    EXPECT_EQ(sr(), IIC_SR_IDLE);
    EXPECT_EQ(vb_iic().aborts, 1u);
    EXPECT_EQ(last_transfer().outcome, vb_i2c_outcome::aborted);
    word(IIC_TX_START | I2C_ADDR_MUX << 1); // waits while disabled
    EXPECT_EQ(vb_iic().tx_fifo.size(), 1u);
    iic_set(base, IIC_CR, IIC_CR_ENABLE);
    EXPECT_EQ(sr(), IIC_SR_TX_FIFO_EMPTY | IIC_SR_RX_FIFO_EMPTY | IIC_SR_BUS_BUSY);
}

} // namespace
