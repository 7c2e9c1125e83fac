// The devices on the virtual board's I2C bus as the bus drives them: the receiver's maps and
// status, the expander's lines, the transmitter's hot-plug register, the source and the test hooks.
#include <cstring>

#include "board_fixture.h"
#include "hw/adv7611_regs.h"
#include "hw/iic_regs.h"
#include "vboard/clock.h"
#include "vboard/hdmi_rx_model.h"
#include "vboard/hdmi_tx_model.h"
#include "vboard/iic_model.h"
#include "vboard/source.h"

namespace {

// One write transfer; true when every byte was acknowledged.
bool wr(u8 address, std::vector<u8> bytes)
{
    if (vb_i2c_start(address, false) != vb_i2c_answer::ack)
        return false;
    for (u8 b : bytes)
        if (!vb_i2c_write(b))
            return false;
    vb_i2c_finish(vb_i2c_outcome::stop);
    return true;
}

// A register read (pointer write, repeated start, one byte); -1 when refused.
int rd(u8 address, u8 reg)
{
    if (vb_i2c_start(address, false) != vb_i2c_answer::ack || !vb_i2c_write(reg))
        return -1;
    if (vb_i2c_start(address, true) != vb_i2c_answer::ack)
        return -1;
    const u8 value = vb_i2c_read();
    vb_i2c_finish(vb_i2c_outcome::stop);
    return value;
}

void select(u8 channel) { ASSERT_TRUE(wr(I2C_ADDR_MUX, {channel, channel})); }

void expander_out(u8 lines)
{
    select(I2C_CHANNEL_EXPANDER);
    ASSERT_TRUE(wr(I2C_ADDR_EXPANDER, {EXPANDER_REG_DIRECTION, EXPANDER_DIRECTIONS}));
    ASSERT_TRUE(wr(I2C_ADDR_EXPANDER, {EXPANDER_REG_OUTPUT, lines}));
}

// A valid EDID of one block: the header, zeros and the checksum.
std::vector<u8> one_block_edid()
{
    std::vector<u8> edid(128, 0);
    for (int k = 1; k < 7; ++k)
        edid[k] = 0xFF;
    edid[127] = 0x06; // 6 x 0xFF + 0x06 = 0x600
    return edid;
}

// Gives the receiver its map addresses, offers EDID and writes the IO registers that lock and
// picture need, the way a bring-up does before it raises hot plug.
void set_up_receiver(const std::vector<u8>& edid)
{
    select(I2C_CHANNEL_HDMI_RX);
    for (const auto& [reg, address] : {std::pair<u8, u8>{ADV7611_IO_REG_EDID_ADDR, ADV7611_ADDR_EDID},
                                       {ADV7611_IO_REG_REPEATER_ADDR, ADV7611_ADDR_REPEATER},
                                       {ADV7611_IO_REG_HDMI_ADDR, ADV7611_ADDR_HDMI}})
        ASSERT_TRUE(wr(I2C_ADDR_HDMI_RX_IO, {reg, static_cast<u8>(address << 1)}));
    std::vector<u8> edid_write = {0x00};
    edid_write.insert(edid_write.end(), edid.begin(), edid.end());
    ASSERT_TRUE(wr(ADV7611_ADDR_EDID, edid_write));
    ASSERT_TRUE(wr(ADV7611_ADDR_REPEATER, {VB_RX_REPEATER_EDID_ENABLE, VB_RX_EDID_ENABLED}));
    for (const auto& [reg, value] : {std::pair<u8, u8>{0x01, 0x06}, {0x0C, 0x42}, {0x03, 0x80}, {0x15, 0x80}})
        ASSERT_TRUE(wr(I2C_ADDR_HDMI_RX_IO, {reg, value}));
}

class BusModel : public BoardTest {};

TEST_F(BusModel, ReceiverMapsAnswerOnlyOnceAssigned)
{
    const struct {
        vb_rx_map map;
        u8 address_reg;
    } maps[] = {
        {VB_RX_MAP_CEC, ADV7611_IO_REG_CEC_ADDR},         {VB_RX_MAP_INFOFRAME, ADV7611_IO_REG_INFOFRAME_ADDR},
        {VB_RX_MAP_DPLL, ADV7611_IO_REG_DPLL_ADDR},       {VB_RX_MAP_REPEATER, ADV7611_IO_REG_REPEATER_ADDR},
        {VB_RX_MAP_EDID, ADV7611_IO_REG_EDID_ADDR},       {VB_RX_MAP_HDMI, ADV7611_IO_REG_HDMI_ADDR},
        {VB_RX_MAP_CP, ADV7611_IO_REG_CP_ADDR},
    };
    const u8 address = 0x50;
    for (const auto& m : maps) {
        SCOPED_TRACE(m.map);
        open_board();
        select(I2C_CHANNEL_HDMI_RX);
        EXPECT_FALSE(wr(address, {0x10, 0xAB}));
        ASSERT_TRUE(wr(I2C_ADDR_HDMI_RX_IO, {m.address_reg, address << 1}));
        EXPECT_TRUE(wr(address, {0x10, 0xAB}));
        EXPECT_EQ(vb_i2c_bus().hdmi_rx_map[m.map][0x10], 0xAB);
        EXPECT_EQ(rd(address, 0x10), 0xAB);
        select(I2C_CHANNEL_HDMI_TX); // another channel: the map is out of reach
        EXPECT_EQ(rd(address, 0x10), -1);
    }
}

TEST_F(BusModel, ReceiverResetLineUnassignsAndClearsTheMaps)
{
    select(I2C_CHANNEL_HDMI_RX);
    ASSERT_TRUE(wr(I2C_ADDR_HDMI_RX_IO, {ADV7611_IO_REG_EDID_ADDR, ADV7611_ADDR_EDID << 1}));
    ASSERT_TRUE(wr(ADV7611_ADDR_EDID, {0x00, 0x11, 0x22}));
    expander_out(EXPANDER_LINE_HOT_PLUG); // reset held
    select(I2C_CHANNEL_HDMI_RX);
    EXPECT_EQ(rd(I2C_ADDR_HDMI_RX_IO, ADV7611_IO_REG_CABLE_STATUS), -1); // nothing answers in reset
    expander_out(EXPANDER_LINE_RX_RESET_N | EXPANDER_LINE_HOT_PLUG);
    select(I2C_CHANNEL_HDMI_RX);
    EXPECT_EQ(rd(I2C_ADDR_HDMI_RX_IO, ADV7611_IO_REG_EDID_ADDR), 0);
    EXPECT_FALSE(wr(ADV7611_ADDR_EDID, {0x00}));
    EXPECT_EQ(vb_i2c_bus().hdmi_rx_map[VB_RX_MAP_EDID][1], 0);
}

TEST_F(BusModel, TransmitterPowerDownAndHotPlugRegister)
{
    select(I2C_CHANNEL_HDMI_TX);
    ASSERT_TRUE(wr(I2C_ADDR_HDMI_TX, {0x41, 0x10}));
    vb_i2c_bus().hdmi_tx[VB_TX_REG_HPD_STATUS] = 0x24; // two interrupt flags pending
    EXPECT_EQ(rd(I2C_ADDR_HDMI_TX, VB_TX_REG_HPD_STATUS), 0xE4);
    ASSERT_TRUE(wr(I2C_ADDR_HDMI_TX, {VB_TX_REG_HPD_STATUS, 0x20}));
    EXPECT_EQ(rd(I2C_ADDR_HDMI_TX, VB_TX_REG_HPD_STATUS), 0xC4);

    expander_out(EXPANDER_LINE_RX_RESET_N); // powered
    EXPECT_EQ(vb_i2c_bus().hdmi_tx[0x41], 0x10);
    expander_out(EXPANDER_LINE_RX_RESET_N | EXPANDER_LINE_TX_POWER_DOWN);
    EXPECT_EQ(vb_i2c_bus().hdmi_tx[0x41], 0x00);
    EXPECT_EQ(vb_i2c_bus().hdmi_tx[VB_TX_REG_HPD_STATUS], 0x00);
}

// The source reads the EDID when hot plug rises: nothing (the idle bus reads 0xFF) while the
// receiver does not offer it, the EDID memory once it does.
TEST_F(BusModel, SourceSeesHotPlugAndReadsTheEdidOnTheRise)
{
    EXPECT_TRUE(vb_source().hot_plug); // pulled up at power-on
    EXPECT_FALSE(vb_source_sending()); // and no EDID read yet
    expander_out(EXPANDER_LINE_RX_RESET_N);
    EXPECT_FALSE(vb_source_connected());
    select(I2C_CHANNEL_HDMI_RX);
    ASSERT_TRUE(wr(I2C_ADDR_HDMI_RX_IO, {ADV7611_IO_REG_EDID_ADDR, ADV7611_ADDR_EDID << 1}));
    ASSERT_TRUE(wr(ADV7611_ADDR_EDID, {0x00, 0x00, 0xFF}));
    vb_sleep_ns(5000);
    const uint64_t rise = vb_now_ns();
    expander_out(EXPANDER_LINE_RX_RESET_N | EXPANDER_LINE_HOT_PLUG);
    EXPECT_TRUE(vb_source_connected());
    EXPECT_EQ(vb_source().hot_plug_rises, 1u);
    EXPECT_GE(vb_source().hot_plug_since_ns, rise);
    EXPECT_EQ(vb_source().edid[0], 0xFF);
    EXPECT_FALSE(vb_source_sending());

    expander_out(EXPANDER_LINE_RX_RESET_N);
    set_up_receiver(one_block_edid());
    expander_out(EXPANDER_LINE_RX_RESET_N | EXPANDER_LINE_HOT_PLUG);
    EXPECT_EQ(vb_source().hot_plug_rises, 2u);
    EXPECT_EQ(std::vector<u8>(vb_source().edid, vb_source().edid + 128), one_block_edid());
    EXPECT_TRUE(vb_source_sending());
}

// With the receiver set up, lock VB_RX_LOCK_DELAY_NS after hot plug, seen in both lock registers
// and the timing map.
TEST_F(BusModel, LockFollowsHotPlugAfterTheDelay)
{
    struct Case {
        const char* source;
        const char* signal;
        bool cable, locks;
    } cases[] = {{"rig", "ok", true, true}, {"rig", "nolock", true, false}, {"none", "ok", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        vb_settings s;
        s.source = c.source;
        s.signal = c.signal;
        open_board({}, s);
        expander_out(EXPANDER_LINE_RX_RESET_N);
        set_up_receiver(one_block_edid());
        expander_out(EXPANDER_LINE_RX_RESET_N | EXPANDER_LINE_HOT_PLUG);
        select(I2C_CHANNEL_HDMI_RX);
        EXPECT_EQ(rd(I2C_ADDR_HDMI_RX_IO, ADV7611_IO_REG_CABLE_STATUS), c.cable ? 1 : 0);
        vb_sleep_ns(VB_RX_LOCK_DELAY_NS - 1000000);
        EXPECT_EQ(rd(I2C_ADDR_HDMI_RX_IO, ADV7611_IO_REG_CLOCK_STATUS), 0);
        vb_sleep_ns(1000000);
        EXPECT_EQ(rd(I2C_ADDR_HDMI_RX_IO, ADV7611_IO_REG_CLOCK_STATUS), c.locks ? 1 : 0);
        EXPECT_EQ(rd(ADV7611_ADDR_HDMI, ADV7611_HDMI_REG_HAV_HI), c.locks ? 0xAF : 0x00);
        EXPECT_EQ(rd(ADV7611_ADDR_HDMI, ADV7611_HDMI_REG_HAV_LO), 0x00);
        // Hot plug dropped: the lock goes.
        expander_out(EXPANDER_LINE_RX_RESET_N);
        select(I2C_CHANNEL_HDMI_RX);
        EXPECT_EQ(rd(I2C_ADDR_HDMI_RX_IO, ADV7611_IO_REG_CLOCK_STATUS), 0);
    }
}

TEST(SourceModel, SettingsGiveTheMode)
{
    struct Case {
        const char* source;
        const char* signal;
        bool cable, locks, interlaced, hdcp;
        vb_video_mode mode;
    } cases[] = {
        {"rig", "ok", true, true, false, false, {3840, 88, 44, 118, 0, 1080, 3, 5, 132, 1, 148.5}},
        {"none", "ok", false, true, false, false, {3840, 88, 44, 118, 0, 1080, 3, 5, 132, 1, 148.5}},
        {"rig", "nolock", true, false, false, false, {3840, 88, 44, 118, 0, 1080, 3, 5, 132, 1, 148.5}},
        {"rig", "interlaced", true, true, true, false, {3840, 88, 44, 118, 0, 1080, 3, 5, 132, 1, 148.5}},
        {"rig", "hdcp", true, true, false, true, {3840, 88, 44, 118, 0, 1080, 3, 5, 132, 1, 148.5}},
        // (1920 + 160) x (1080 + 31) x 30 Hz = 69.3264 MHz, in 1/128 MHz
        {"rig", "1920x1080", true, true, false, false, {1920, 48, 32, 80, 1, 1080, 3, 5, 23, 0, 8874.0 / 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.signal);
        vb_settings s;
        s.source = c.source;
        s.signal = c.signal;
        const vb_source_state src = vb_source_from_settings(s);
        EXPECT_EQ(src.cable, c.cable);
        EXPECT_EQ(src.locks, c.locks);
        EXPECT_EQ(src.interlaced, c.interlaced);
        EXPECT_EQ(src.hdcp, c.hdcp);
        EXPECT_EQ(src.color_depth, 8u);
        const vb_video_mode& m = src.mode;
        EXPECT_EQ(std::vector<u32>({m.hav, m.hfp, m.hsw, m.hbp, m.hsp, m.vav, m.vfp, m.vsw, m.vbp, m.vsp}),
                  std::vector<u32>({c.mode.hav, c.mode.hfp, c.mode.hsw, c.mode.hbp, c.mode.hsp, c.mode.vav,
                                    c.mode.vfp, c.mode.vsw, c.mode.vbp, c.mode.vsp}));
        EXPECT_DOUBLE_EQ(m.pclk_mhz, c.mode.pclk_mhz);
    }
}

TEST_F(BusModel, NakReadAddressRefusesReadsOnly)
{
    select(I2C_CHANNEL_HDMI_TX);
    vb_i2c_bus().nak_read_address = true;
    EXPECT_TRUE(wr(I2C_ADDR_HDMI_TX, {0x41, 0x10}));
    EXPECT_EQ(rd(I2C_ADDR_HDMI_TX, 0x41), -1);
    EXPECT_TRUE(vb_i2c_bus().log.back().read);
    EXPECT_EQ(vb_i2c_bus().log.back().outcome, vb_i2c_outcome::nak);
    vb_i2c_bus().nak_read_address = false;
    EXPECT_EQ(rd(I2C_ADDR_HDMI_TX, 0x41), 0x10);
}

} // namespace
