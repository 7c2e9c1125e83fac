// The vendor I2C driver stand-in (XIic_DynInit, XIic_DynSend, XIic_DynRecv) on the virtual
// board's controller and bus.
#include <chrono>

#include "iic_test_util.h"
#include "vboard/clock.h"
#include "vendor/iic_driver.h"

namespace {

// Each device on the bus and the name that targets it in a fault string such as
// "i2c-nak:expander".
struct Dev {
    const char* name; // fault name
    u8 address;
    u8 channel;       // 0: the multiplexer itself
};
const Dev kDevices[] = {
    {"mux", I2C_ADDR_MUX, 0},
    {"expander", I2C_ADDR_EXPANDER, I2C_CHANNEL_EXPANDER},
    {"hdmi-tx", I2C_ADDR_HDMI_TX, I2C_CHANNEL_HDMI_TX},
    {"hdmi-rx", I2C_ADDR_HDMI_RX_IO, I2C_CHANNEL_HDMI_RX},
};

// Takes the bytes by value so tests can pass brace lists; returns what XIic_DynSend returns, the
// count of bytes sent, which is 0 when the address is refused.
unsigned send(UINTPTR base, u8 address, std::vector<u8> bytes, u8 option = IIC_OPTION_STOP)
{
    return XIic_DynSend(base, address, bytes.data(), static_cast<unsigned>(bytes.size()), option);
}

// The channel select: the mask twice to the multiplexer.
unsigned select(UINTPTR base, u8 mask)
{
    return send(base, I2C_ADDR_MUX, {mask, mask});
}

// Measures board time, not wall time, so the one-second waits below can be checked without costing
// real seconds.
double seconds_since(uint64_t t0)
{
    return static_cast<double>(vb_now_ns() - t0) / VB_NS_PER_S;
}

class IicDriver : public ::testing::Test {
protected:
    void open(const std::vector<std::string>& faults = {})
    {
        close_iic(base);
        base = open_iic(faults);
        ASSERT_NE(base, 0u);
    }
    void TearDown() override { close_iic(base); }
    // Requires the status to equal IIC_SR_IDLE exactly, so a held bus or a non-empty FIFO fails
    // it.
    bool idle() { return iic_reg(base, IIC_SR) == IIC_SR_IDLE; }
    UINTPTR base = 0;
};

// Starting from a disabled controller with a stray word written, init gives 0 even when the
// multiplexer refuses (it addresses no device) and 1 only on a busy bus; either way the control,
// receive threshold and status registers end as checked.
TEST_F(IicDriver, InitResultFollowsTheStatus)
{
    struct Case {
        std::vector<std::string> faults;
        int result;
    } cases[] = {{{}, 0}, {{"i2c-nak:mux"}, 0}, {{"i2c-busy"}, 1}};
    for (const Case& c : cases) {
        open(c.faults);
        iic_set(base, IIC_CR, 0);
        iic_set(base, IIC_TX_FIFO, 0x55); // a stray word, dropped: no transfer open
        EXPECT_EQ(XIic_DynInit(base), c.result) << ::testing::PrintToString(c.faults);
        EXPECT_EQ(iic_reg(base, IIC_CR), IIC_CR_ENABLE);
        EXPECT_EQ(iic_reg(base, IIC_RX_FIFO_PIRQ), 0x0Fu);
        EXPECT_EQ(iic_reg(base, IIC_SR), c.result ? IIC_SR_IDLE | IIC_SR_BUS_BUSY : IIC_SR_IDLE);
    }
}

TEST_F(IicDriver, SelectSendsTheMaskTwiceToTheMultiplexer)
{
    open();
    ASSERT_EQ(XIic_DynInit(base), 0);
    EXPECT_EQ(select(base, I2C_CHANNEL_HDMI_RX), 2u);
    EXPECT_EQ(vb_i2c_bus().mux_mask, I2C_CHANNEL_HDMI_RX);
    const vb_i2c_transfer& t = last_transfer();
    EXPECT_EQ(t.address, I2C_ADDR_MUX);
    EXPECT_FALSE(t.read);
    EXPECT_EQ(t.bytes, (std::vector<u8>{0x04, 0x04}));
    EXPECT_EQ(t.outcome, vb_i2c_outcome::stop);
    u8 mask = 0;
    // Reading one byte back from the multiplexer returns the mask just selected.
    EXPECT_EQ(XIic_DynRecv(base, I2C_ADDR_MUX, &mask, 1), 1u);
    EXPECT_EQ(mask, I2C_CHANNEL_HDMI_RX);
    EXPECT_TRUE(idle());
}

// Write {reg, data...}, then read back with send {reg} (option 1), repeated start, receive.
TEST_F(IicDriver, WriteThenReadBackWithRepeatedStart)
{
    // Wrapping case: register 0xFE with three bytes writes 0xFE, 0xFF, then 0x00, checked after
    // the loop. Expander case: 0x11 then 0x01 both land in the output register, leaving 0x01, and
    // a two-byte read gives it twice.
    struct Case {
        u8 address, channel, reg;
        std::vector<u8> data;
        std::vector<u8> expect; // what the read back gives
    } cases[] = {
        {I2C_ADDR_HDMI_TX, I2C_CHANNEL_HDMI_TX, 0x41, {0x10}, {0x10}},
        {I2C_ADDR_HDMI_TX, I2C_CHANNEL_HDMI_TX, 0xFE, {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
        {I2C_ADDR_HDMI_RX_IO, I2C_CHANNEL_HDMI_RX, 0xF4, {0x80, 0x7C}, {0x80, 0x7C}},
        {I2C_ADDR_EXPANDER, I2C_CHANNEL_EXPANDER, EXPANDER_REG_DIRECTION, {0xEA}, {0xEA}},
        // the expander: following bytes all go to the pointed register; reads repeat it
        {I2C_ADDR_EXPANDER, I2C_CHANNEL_EXPANDER, EXPANDER_REG_OUTPUT, {0x11, 0x01}, {0x01, 0x01}},
    };
    open();
    ASSERT_EQ(XIic_DynInit(base), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.address) << " reg " << int(c.reg));
        ASSERT_EQ(select(base, c.channel), 2u);
        std::vector<u8> bytes{c.reg};
        bytes.insert(bytes.end(), c.data.begin(), c.data.end());
        // The count includes the register byte, so a full write returns the size of the whole
        // vector.
        EXPECT_EQ(send(base, c.address, bytes), bytes.size());
        EXPECT_TRUE(idle());
        // No stop ends this send: the controller keeps the bus so the receive follows as a
        // repeated start, and the log marks the register phase as restart.
        EXPECT_EQ(send(base, c.address, {c.reg}, IIC_OPTION_REPEATED_START), 1u);
        EXPECT_EQ(iic_reg(base, IIC_SR) & IIC_SR_BUS_BUSY, IIC_SR_BUS_BUSY); // bus kept
        std::vector<u8> back(c.expect.size());
        EXPECT_EQ(XIic_DynRecv(base, c.address, back.data(), static_cast<unsigned>(back.size())),
                  back.size());
        EXPECT_EQ(back, c.expect);
        EXPECT_TRUE(idle());
        const auto& log = vb_i2c_bus().log;
        ASSERT_GE(log.size(), 2u);
        const vb_i2c_transfer& reg_phase = log[log.size() - 2];
        EXPECT_EQ(reg_phase.bytes, std::vector<u8>{c.reg});
        EXPECT_EQ(reg_phase.outcome, vb_i2c_outcome::restart);
        EXPECT_TRUE(log.back().read);
        EXPECT_EQ(log.back().bytes, c.expect);
        EXPECT_EQ(log.back().outcome, vb_i2c_outcome::stop);
    }
    EXPECT_EQ(vb_i2c_bus().hdmi_tx[0xFF], 0x02);
    EXPECT_EQ(vb_i2c_bus().hdmi_tx[0x00], 0x03); // the pointer wraps
    EXPECT_EQ(vb_i2c_bus().hdmi_rx_io[0xF5], 0x7C);
    EXPECT_EQ(vb_i2c_bus().expander[EXPANDER_REG_DIRECTION], 0xEA);
    EXPECT_EQ(vb_i2c_bus().expander[EXPANDER_REG_OUTPUT], 0x01);
}

TEST_F(IicDriver, DeviceThatNeverAcksGivesZeroAndLeavesTheControllerUsable)
{
    for (const Dev& d : kDevices) {
        SCOPED_TRACE(d.name);
        // Only the device named in the fault refuses its address; the multiplexer case needs no
        // select.
        open({std::string("i2c-nak:") + d.name});
        ASSERT_EQ(XIic_DynInit(base), 0);
        if (d.channel) {
            ASSERT_EQ(select(base, d.channel), 2u);
        }
        // A refused address sends no bytes: the count is 0, the transmit error bit is set, and the
        // logged transfer holds no bytes.
        EXPECT_EQ(send(base, d.address, {0x01, 0x02}), 0u);
        EXPECT_TRUE(iic_reg(base, IIC_ISR) & IIC_ISR_TX_ERROR);
        EXPECT_TRUE(idle());
        EXPECT_EQ(last_transfer().outcome, vb_i2c_outcome::nak);
        EXPECT_TRUE(last_transfer().bytes.empty());
        u8 byte = 0;
        EXPECT_EQ(send(base, d.address, {0x01}, IIC_OPTION_REPEATED_START), 0u);
        EXPECT_EQ(XIic_DynRecv(base, d.address, &byte, 1), 0u);
        EXPECT_TRUE(idle());
        // The next transfer to another device goes through.
        if (d.channel) {
            EXPECT_EQ(select(base, I2C_CHANNEL_HDMI_TX), 2u);
        } else {
            // With the multiplexer refusing every select, its mask stays 0 and the expander never
            // answers, so 0 is the expected count.
            EXPECT_EQ(send(base, I2C_ADDR_EXPANDER, {0x01, 0x02}), 0u); // unreachable: mask 0
        }
    }
}

// nak_data_byte = k refuses the k-th byte after the address, so send returns k, the bytes accepted
// before it, and the log holds k bytes; each refused send resets the transmit FIFO once, with a
// stop or a repeated start alike.
TEST_F(IicDriver, RefusedDataByteIsNeverCounted)
{
    open();
    ASSERT_EQ(XIic_DynInit(base), 0);
    ASSERT_EQ(select(base, I2C_CHANNEL_HDMI_TX), 2u);
    const std::vector<u8> bytes{0x20, 0xA1, 0xA2, 0xA3};
    for (int refused = 0; refused < 4; ++refused) {
        for (u8 option : {IIC_OPTION_STOP, IIC_OPTION_REPEATED_START}) {
            SCOPED_TRACE(::testing::Message() << "refused " << refused << " option " << int(option));
            vb_i2c_bus().nak_data_byte = refused;
            const unsigned before = vb_iic().tx_fifo_resets;
            EXPECT_EQ(send(base, I2C_ADDR_HDMI_TX, bytes, option), unsigned(refused));
            EXPECT_EQ(vb_iic().tx_fifo_resets, before + 1);
            EXPECT_EQ(last_transfer().bytes.size(), size_t(refused));
            EXPECT_TRUE(idle());
        }
    }
    // -1 turns the refusal off, and all four bytes go through.
    vb_i2c_bus().nak_data_byte = -1;
    EXPECT_EQ(send(base, I2C_ADDR_HDMI_TX, bytes), 4u);
}

TEST_F(IicDriver, DeviceOnAnotherChannelNaks)
{
    open();
    ASSERT_EQ(XIic_DynInit(base), 0);
    ASSERT_EQ(select(base, I2C_CHANNEL_EXPANDER), 2u);
    u8 byte = 0;
    // With the expander's channel selected, devices on other channels and an address nobody
    // answers refuse both a send and a receive, while the expander stays reachable afterwards.
    for (u8 address : {I2C_ADDR_HDMI_TX, I2C_ADDR_HDMI_RX_IO, u8(0x50) /* nobody */}) {
        SCOPED_TRACE(int(address));
        EXPECT_EQ(send(base, address, {0x00, 0x01}), 0u);
        EXPECT_EQ(last_transfer().outcome, vb_i2c_outcome::nak);
        EXPECT_EQ(XIic_DynRecv(base, address, &byte, 1), 0u);
        EXPECT_EQ(last_transfer().outcome, vb_i2c_outcome::nak);
        EXPECT_TRUE(idle());
    }
    EXPECT_EQ(send(base, I2C_ADDR_EXPANDER, {EXPANDER_REG_OUTPUT, 0x01}), 2u);
}

TEST_F(IicDriver, ArbitrationLossResetsTheTransmitFifo)
{
    for (const Dev& d : kDevices) {
        SCOPED_TRACE(d.name);
        open({std::string("i2c-arb:") + d.name});
        ASSERT_EQ(XIic_DynInit(base), 0);
        if (d.channel) {
            ASSERT_EQ(select(base, d.channel), 2u);
        }
        const unsigned resets = vb_iic().tx_fifo_resets;
        // A lost arbitration sends no bytes, sets the arbitration bit and resets the transmit FIFO
        // once.
        EXPECT_EQ(send(base, d.address, {0x10, 0x20, 0x30}), 0u);
        EXPECT_TRUE(iic_reg(base, IIC_ISR) & IIC_ISR_ARB_LOST);
        EXPECT_EQ(vb_iic().tx_fifo_resets, resets + 1);
        EXPECT_EQ(last_transfer().outcome, vb_i2c_outcome::arb_lost);
        u8 byte = 0;
        EXPECT_EQ(XIic_DynRecv(base, d.address, &byte, 1), 0u);
        // The receive to the same device also gives 0 and resets the FIFO a second time, and the
        // controller stays enabled.
        EXPECT_EQ(vb_iic().tx_fifo_resets, resets + 2);
        EXPECT_TRUE(idle());
        EXPECT_EQ(iic_reg(base, IIC_CR), IIC_CR_ENABLE);
    }
}

TEST_F(IicDriver, BusThatStaysBusyFailsAfterAboutOneSecondOfBoardTime)
{
    open({"i2c-busy"});
    // The result is not checked: on a busy bus init gives 1, as InitResultFollowsTheStatus shows.
    XIic_DynInit(base);
    const auto wall0 = std::chrono::steady_clock::now();
    uint64_t t0 = vb_now_ns();
    EXPECT_EQ(send(base, I2C_ADDR_MUX, {0x08, 0x08}), 0u);
    EXPECT_NEAR(seconds_since(t0), 1.0, 0.1);
    EXPECT_TRUE(vb_i2c_bus().log.empty()); // nothing reached the bus

    t0 = vb_now_ns();
    u8 byte = 0;
    EXPECT_EQ(XIic_DynRecv(base, I2C_ADDR_MUX, &byte, 1), 0u);
    EXPECT_NEAR(seconds_since(t0), 1.0, 0.1);
    EXPECT_TRUE(vb_i2c_bus().log.empty());
    EXPECT_TRUE(vb_iic().tx_fifo.empty()); // the waiting start was thrown away
    // Two one-second waits of board time in under a second of wall time: the waits advance the
    // board clock rather than sleeping.
    EXPECT_LT(std::chrono::steady_clock::now() - wall0, std::chrono::seconds(1));
}

TEST_F(IicDriver, StalledDeviceEndsAfterABoundedWaitAndTheNextTransferWorks)
{
    for (const Dev& d : kDevices) {
        for (bool receive : {false, true}) {
            SCOPED_TRACE(::testing::Message() << d.name << (receive ? " receive" : " send"));
            open({std::string("i2c-stall:") + d.name});
            ASSERT_EQ(XIic_DynInit(base), 0);
            if (d.channel) {
                ASSERT_EQ(select(base, d.channel), 2u);
            }
            const uint64_t t0 = vb_now_ns();
            u8 byte = 0xEE;
            if (receive) {
                EXPECT_EQ(XIic_DynRecv(base, d.address, &byte, 1), 0u);
            } else {
                EXPECT_EQ(send(base, d.address, {0x01, 0x02}), 0u);
            }
            EXPECT_NEAR(seconds_since(t0), 1.0, 0.1);
            // 0xEE surviving shows that an aborted receive writes nothing to the buffer.
            EXPECT_EQ(byte, 0xEE);
            EXPECT_TRUE(idle());
            EXPECT_EQ(iic_reg(base, IIC_CR), IIC_CR_ENABLE);
            EXPECT_EQ(last_transfer().outcome, vb_i2c_outcome::aborted);
            EXPECT_EQ(last_transfer().address, d.address);
            // The same controller goes on: a transfer to another register file.
            const bool tx = d.address != I2C_ADDR_HDMI_TX;
            if (d.channel) {
                ASSERT_EQ(select(base, tx ? I2C_CHANNEL_HDMI_TX : I2C_CHANNEL_HDMI_RX), 2u);
            } else {
                // The mask is set directly: with the multiplexer stalled, a select cannot go
                // through.
                vb_i2c_bus().mux_mask = I2C_CHANNEL_HDMI_TX; // the stalled mux cannot set it
            }
            EXPECT_EQ(send(base, tx ? I2C_ADDR_HDMI_TX : I2C_ADDR_HDMI_RX_IO, {0x41, 0x10}), 2u);
            EXPECT_EQ((tx ? vb_i2c_bus().hdmi_tx : vb_i2c_bus().hdmi_rx_io)[0x41], 0x10);
        }
    }
}

TEST_F(IicDriver, CountsOutsideTheContractSendNothing)
{
    open();
    ASSERT_EQ(XIic_DynInit(base), 0);
    std::vector<u8> buffer(300);
    // Counts of 0, and a receive of 256, return 0 and put no transfer on the bus.
    EXPECT_EQ(XIic_DynSend(base, I2C_ADDR_MUX, buffer.data(), 0, IIC_OPTION_STOP), 0u);
    EXPECT_EQ(XIic_DynRecv(base, I2C_ADDR_MUX, buffer.data(), 0), 0u);
    EXPECT_EQ(XIic_DynRecv(base, I2C_ADDR_MUX, buffer.data(), 256), 0u);
    EXPECT_TRUE(vb_i2c_bus().log.empty());
    // The largest receive passes through the 16-entry receive FIFO.
    ASSERT_EQ(select(base, I2C_CHANNEL_HDMI_RX), 2u);
    for (int k = 0; k < 256; ++k)
        vb_i2c_bus().hdmi_rx_io[k] = static_cast<u8>(k ^ 0x5A);
    ASSERT_EQ(send(base, I2C_ADDR_HDMI_RX_IO, {0x00}, IIC_OPTION_REPEATED_START), 1u);
    // The register phase points at 0x00, so the 255 bytes are registers 0x00 to 0xFE, read through
    // the 16-entry FIFO as room frees up.
    EXPECT_EQ(XIic_DynRecv(base, I2C_ADDR_HDMI_RX_IO, buffer.data(), 255), 255u);
    for (int k = 0; k < 255; ++k)
        ASSERT_EQ(buffer[k], k ^ 0x5A) << k;
    EXPECT_TRUE(idle());
}

} // namespace
