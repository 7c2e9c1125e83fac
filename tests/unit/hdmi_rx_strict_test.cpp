// The HDMI receiver model holds its driver to what the chip needs: a bring-up with one step wrong
// gives no lock or no picture, as the real receiver and source would.
#include <array>
#include <cstring>
#include <vector>

#include "adv7611_edid_im.h"
#include "adv7611_im.h"
#include "hw/iic_regs.h"
#include "i2c_im.h"
#include "iic_test_util.h"
#include "plat/ptime.h"
#include "vboard/clock.h"
#include "vboard/hdmi_rx_model.h"
#include "vboard/source.h"

namespace {

constexpr u32 SETTLE_US = 100000;

std::vector<u8> system_edid()
{
    return std::vector<u8>(adv7611_im_edid, adv7611_im_edid + ADV7611_EDID_BYTES);
}

// How a bring-up goes; the defaults are the system's own bring-up.
struct bring_up {
    const char* what;
    std::vector<u8> edid = system_edid();
    bool edid_enabled = true;    // the EDID post table (which offers the EDID) is run
    bool hot_plug_first = false; // hot plug raised before the EDID is loaded
    int left_out_io_reg = -1;    // an IO-map row of the set-up table that is not sent
};

// The EDID with byte `at` changed and, when asked, its block's checksum made good again.
std::vector<u8> edid_with(unsigned at, u8 value, bool fix_checksum)
{
    std::vector<u8> e = system_edid();
    const u8 old = e[at];
    e[at] = value;
    if (fix_checksum)
        e[at / 128 * 128 + 127] = static_cast<u8>(e[at / 128 * 128 + 127] + old - value);
    return e;
}

class RxStrict : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = open_iic();
        ASSERT_NE(base, 0u);
        ASSERT_EQ(i2c_im_init(base), 0);
    }
    void TearDown() override { close_iic(base); }

    // The steps of the receiver's bring-up, in the system's order unless `b` says otherwise.
    void run(const bring_up& b)
    {
        ASSERT_EQ(adv7611_im_rst(base), 0);
        plat_usleep(SETTLE_US);
        ASSERT_EQ(adv7611_im_init_sequence(base, adv7611_im_mapping_conf), 0);
        ASSERT_EQ(adv7611_im_init_sequence(base, adv7611_im_set_hpa_conf), 0);
        if (b.hot_plug_first) {
            ASSERT_EQ(adv7611_im_set_hpd(base, 1), 0);
        }
        if (b.edid_enabled) {
            ASSERT_EQ(adv7611_im_write_edid(base, b.edid.data()), 0);
        } else {
            ASSERT_EQ(adv7611_im_init_sequence(base, adv7611_im_edid_pre_conf), 0);
            for (unsigned i = 0; i < ADV7611_EDID_BYTES; ++i)
                ASSERT_EQ(adv7611_im_i2c_write(base, 0x36, static_cast<u8>(i), b.edid[i]), 0);
        }
        ASSERT_EQ(adv7611_im_set_hpd(base, 1), 0);
        plat_usleep(SETTLE_US);
        std::vector<std::array<u8, ADV7611_ROW_BYTES>> table;
        for (const auto& row : adv7611_im_init_conf)
            if (!(row[1] == I2C_ADDR_HDMI_RX_IO && row[2] == b.left_out_io_reg))
                table.push_back({row[0], row[1], row[2], row[3]});
        using row_t = const u8(*)[ADV7611_ROW_BYTES];
        ASSERT_EQ(adv7611_im_init_sequence(base, reinterpret_cast<row_t>(table.data())), 0);
        plat_usleep(SETTLE_US);
        vb_sleep_ns(VB_RX_LOCK_DELAY_NS);
    }

    UINTPTR base = 0;
};

TEST_F(RxStrict, EachWrongBringUpStepLeavesTheInputWithoutPicture)
{
    struct Case {
        bring_up steps;
        bool locks, picture;
    };
    const Case cases[] = {
        {{"the system's bring-up"}, true, true},
        {{"EDID with a wrong checksum", edid_with(0x10, 0x26, false)}, false, false},
        {{"EDID without its header", edid_with(0x00, 0x01, true)}, false, false},
        {{"EDID claiming two extension blocks", edid_with(0x7E, 0x02, true)}, false, false},
        {{"EDID written but not offered", system_edid(), false}, false, false},
        {{"hot plug before the EDID", system_edid(), true, true}, false, false},
        {{"no primary-mode row (IO 0x01)", system_edid(), true, false, 0x01}, false, false},
        {{"no power row (IO 0x0C)", system_edid(), true, false, 0x0C}, false, false},
        {{"no output-format row (IO 0x03)", system_edid(), true, false, 0x03}, true, false},
        {{"no output-drive row (IO 0x15)", system_edid(), true, false, 0x15}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps.what);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        ASSERT_NO_FATAL_FAILURE(run(c.steps));
        EXPECT_EQ(adv7611_im_get_lock(base), c.locks ? 1 : 0);
        EXPECT_EQ(vb_hdmi_rx_video(), c.picture);
        adv7611_im_timing_t tm{};
        tm.locked = 1;
        ASSERT_EQ(adv7611_im_get_timing(base, &tm), 0);
        EXPECT_EQ(tm.hav, c.locks ? 3840u : 0u);
    }
}

// A source that read no EDID sends again once hot plug falls and rises with the EDID offered.
TEST_F(RxStrict, HotPlugAgainAfterTheEdidLocks)
{
    bring_up early{"hot plug before the EDID"};
    early.hot_plug_first = true;
    ASSERT_NO_FATAL_FAILURE(run(early));
    ASSERT_EQ(adv7611_im_get_lock(base), 0);
    ASSERT_EQ(adv7611_im_set_hpd(base, 0), 0);
    ASSERT_EQ(adv7611_im_set_hpd(base, 1), 0);
    vb_sleep_ns(VB_RX_LOCK_DELAY_NS);
    EXPECT_EQ(adv7611_im_get_lock(base), 1);
    EXPECT_TRUE(vb_hdmi_rx_video());
    EXPECT_EQ(vb_source().hot_plug_rises, 2u);
}

} // namespace
