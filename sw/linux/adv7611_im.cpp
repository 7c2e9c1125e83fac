// HDMI receiver: register tables and their runner, bring-up, status queries and the timing
// read-out.
#include "adv7611_im.h"

#include <cstdio>

#include "adv7611_edid_im.h"
#include "hw/adv7611_regs.h"
#include "hw/iic_regs.h"
#include "i2c_im.h"
#include "plat/ptime.h"

// Every row writes the IO map at 0x4C, the same address that query_lock and
// adv7611_im_cable_detect read. Each table here ends with an all-zero row, and its row count
// matches the header constant.
const u8 adv7611_im_mapping_conf[ADV7611_MAPPING_ROWS][ADV7611_ROW_BYTES] = {
    {'w', 0x4C, 0xF4, 0x80},
    {'w', 0x4C, 0xF5, 0x7C},
    {'w', 0x4C, 0xF8, 0x4C},
    {'w', 0x4C, 0xF9, 0x64},
    {'w', 0x4C, 0xFA, 0x6C},
    {'w', 0x4C, 0xFB, 0x68},
    {'w', 0x4C, 0xFD, 0x44},
    {0, 0, 0, 0},
};

// A single write to the map at 0x34, run after the mapping table and before the EDID.
const u8 adv7611_im_set_hpa_conf[ADV7611_SET_HPA_ROWS][ADV7611_ROW_BYTES] = {
    {'w', 0x34, 0x6C, 0xA4},
    {0, 0, 0, 0},
};

const u8 adv7611_im_edid_pre_conf[ADV7611_EDID_PRE_ROWS][ADV7611_ROW_BYTES] = {
    {'w', 0x32, 0x77, 0x00},
    {0, 0, 0, 0},
};

// The first row repeats the single write of the pre-table. The other rows write further registers
// of the map at 0x32 after the 256 EDID bytes.
const u8 adv7611_im_edid_post_conf[ADV7611_EDID_POST_ROWS][ADV7611_ROW_BYTES] = {
    {'w', 0x32, 0x77, 0x00},
    {'w', 0x32, 0x52, 0x20},
    {'w', 0x32, 0x53, 0x00},
    {'w', 0x32, 0x70, 0x9E},
    {'w', 0x32, 0x74, 0x03},
    {0, 0, 0, 0},
};

// Rows address the maps at 0x4C, 0x22, 0x32 and 0x34 in one run. Order matters only as the table
// gives it, because adv7611_im_init_sequence executes rows strictly in sequence.
const u8 adv7611_im_init_conf[ADV7611_INIT_ROWS][ADV7611_ROW_BYTES] = {
    {'w', 0x4C, 0x01, 0x06},
    {'w', 0x4C, 0x02, 0xF0},
    {'w', 0x4C, 0x03, 0x80},
    {'w', 0x4C, 0x04, 0x62},
    {'w', 0x4C, 0x05, 0x2C},
    {'w', 0x22, 0x7B, 0x05},
    {'w', 0x4C, 0x0B, 0x44},
    {'w', 0x4C, 0x0C, 0x42},
    {'w', 0x4C, 0x14, 0x7F},
    {'w', 0x4C, 0x15, 0x80},
    {'w', 0x4C, 0x06, 0xA1},
    {'w', 0x4C, 0x19, 0x80},
    {'w', 0x4C, 0x33, 0x40},
    {'w', 0x22, 0xBA, 0x01},
    {'w', 0x22, 0x6C, 0x00},
    {'w', 0x32, 0x40, 0x81},
    {'w', 0x34, 0x9B, 0x03},
    {'w', 0x34, 0x6F, 0x08},
    {'w', 0x34, 0x85, 0x1F},
    {'w', 0x34, 0x87, 0x70},
    {'w', 0x34, 0x57, 0xDA},
    {'w', 0x34, 0x58, 0x01},
    {'w', 0x34, 0x03, 0x98},
    {'w', 0x34, 0x4C, 0x44},
    {'w', 0x34, 0xC1, 0x01},
    {'w', 0x34, 0xC2, 0x01},
    {'w', 0x34, 0xC3, 0x01},
    {'w', 0x34, 0xC4, 0x01},
    {'w', 0x34, 0xC5, 0x01},
    {'w', 0x34, 0xC6, 0x01},
    {'w', 0x34, 0xC7, 0x01},
    {'w', 0x34, 0xC8, 0x01},
    {'w', 0x34, 0xC9, 0x01},
    {'w', 0x34, 0xCA, 0x01},
    {'w', 0x34, 0xCB, 0x01},
    {'w', 0x34, 0xCC, 0x01},
    {'w', 0x34, 0x00, 0x08},
    {'w', 0x34, 0x02, 0x03},
    {'w', 0x34, 0x83, 0xFC},
    {'w', 0x34, 0x8D, 0x04},
    {'w', 0x34, 0x8E, 0x1E},
    {'w', 0x34, 0x1A, 0x8A},
    {'w', 0x34, 0x75, 0x10},
    {'w', 0x34, 0x90, 0x04},
    {'w', 0x34, 0x91, 0x1E},
    {'w', 0x34, 0x47, 0x02},
    {'w', 0x34, 0x56, 0x7F},
    {0, 0, 0, 0},
};

// Used only by adv7611_im_get_timing, which ignores the row type and the fourth byte. That
// function reads each row's register from the row's address and files the byte under the register
// number.
const u8 adv7611_im_timing_regs[ADV7611_TIMING_ROWS][ADV7611_ROW_BYTES] = {
    {'r', 0x34, 0x05, 0x00}, {'r', 0x34, 0x07, 0x00}, {'r', 0x34, 0x08, 0x00},
    {'r', 0x34, 0x09, 0x00}, {'r', 0x34, 0x0A, 0x00}, {'r', 0x34, 0x0B, 0x00},
    {'r', 0x34, 0x20, 0x00}, {'r', 0x34, 0x21, 0x00}, {'r', 0x34, 0x22, 0x00},
    {'r', 0x34, 0x23, 0x00}, {'r', 0x34, 0x24, 0x00}, {'r', 0x34, 0x25, 0x00},
    {'r', 0x34, 0x2A, 0x00}, {'r', 0x34, 0x2B, 0x00}, {'r', 0x34, 0x2E, 0x00},
    {'r', 0x34, 0x2F, 0x00}, {'r', 0x34, 0x32, 0x00}, {'r', 0x34, 0x33, 0x00},
    {'r', 0x34, 0x51, 0x00}, {'r', 0x34, 0x52, 0x00}, {0, 0, 0, 0},
};

const u8 adv7611_im_timing_interleaced_regs[ADV7611_TIMING_INTERLACED_ROWS][ADV7611_ROW_BYTES] = {
    {'r', 0x34, 0x0C, 0x00}, {'r', 0x34, 0x28, 0x00}, {'r', 0x34, 0x29, 0x00},
    {'r', 0x34, 0x2C, 0x00}, {'r', 0x34, 0x2D, 0x00}, {'r', 0x34, 0x30, 0x00},
    {'r', 0x34, 0x31, 0x00}, {'r', 0x34, 0x34, 0x00}, {'r', 0x34, 0x35, 0x00},
    {0, 0, 0, 0},
};

namespace {

int select_channel(UINTPTR iic_base, u8 channel)
{
    // Returns the raw write result, 0 or -1, so callers test for < 0, unlike the transmitter
    // driver's bool.
    return adv7611_im_i2c_write(iic_base, I2C_ADDR_MUX, channel, channel);
}

// Read-modify-write of one expander output line; the other lines keep their state.
int set_expander_line(UINTPTR iic_base, u8 line, bool high)
{
    if (select_channel(iic_base, I2C_CHANNEL_EXPANDER) < 0)
        return 1;
    const int out = adv7611_im_i2c_read(iic_base, I2C_ADDR_EXPANDER, EXPANDER_REG_OUTPUT, 0);
    if (out < 0)
        return 1;
    const u8 value = static_cast<u8>(high ? out | line : out & ~line);
    return adv7611_im_i2c_write(iic_base, I2C_ADDR_EXPANDER, EXPANDER_REG_OUTPUT, value) < 0 ? 1 : 0;
}

// Lock query: 1 locked, 0 not, -1 when a bus access fails.
int query_lock(UINTPTR iic_base)
{
    if (select_channel(iic_base, I2C_CHANNEL_HDMI_RX) < 0)
        return -1;
    const int clock = adv7611_im_i2c_read(iic_base, I2C_ADDR_HDMI_RX_IO, ADV7611_IO_REG_CLOCK_STATUS, 0);
    if (clock < 0)
        return -1;
    const int filter = adv7611_im_i2c_read(iic_base, ADV7611_ADDR_HDMI, ADV7611_HDMI_REG_HAV_HI, 0);
    if (filter < 0)
        return -1;
    // The two bytes are ORed before the test, so each lock-mask bit may come from either register.
    // All mask bits must then be set for 1.
    return ((clock | filter) & ADV7611_LOCK_MASK) == ADV7611_LOCK_MASK ? 1 : 0;
}

// Waits for lock: 0 locked, 1 when no lock came or a query failed (tm->locked then 0).
int poll_lock(UINTPTR iic_base, adv7611_im_timing_t* tm)
{
    for (int attempt = 0; attempt < ADV7611_LOCK_ATTEMPTS; ++attempt) {
        const int lock = query_lock(iic_base);
        // locked is updated on every attempt, so a failed or exhausted poll leaves it 0 and the
        // next read-out polls again.
        tm->locked = lock > 0 ? 1 : 0;
        if (lock < 0)
            return 1;
        if (lock > 0) {
            // After lock, the poll waits 100 ms before the timing registers are read. The whole
            // poll spans up to 100 attempts, with a 100 ms pause after each one that finds no
            // lock.
            plat_usleep(ADV7611_SETTLE_US);
            return 0;
        }
        plat_usleep(ADV7611_LOCK_POLL_US);
    }
    return 1;
}

// Builds a value from a masked high byte and a full low byte. Example: a masked high byte of 0x07
// and a low byte of 0x80 give 7 * 256 + 128 = 1920.
u32 field(const u8* r, u8 hi, u8 lo, u8 hi_mask)
{
    return (r[hi] & hi_mask) * 256u + r[lo];
}

u32 bit(u8 value, u8 mask)
{
    return (value & mask) ? 1 : 0;
}

// Indexed by the depth field of the format byte. The shift and mask must yield 0 to 3, or the
// lookup leaves this four-entry table.
const u32 DEPTH_BITS[] = {8, 10, 12, 16};

void decode_timing(const u8* r, adv7611_im_timing_t* tm)
{
    const u8 status = r[ADV7611_HDMI_REG_STATUS];
    const u8 format = r[ADV7611_HDMI_REG_FORMAT];
    // Zero-initialised so that the vertical fields of an interlaced input stay 0. The whole record
    // is then copied at once, replacing every field of *tm.
    adv7611_im_timing_t t{};
    t.hav = field(r, ADV7611_HDMI_REG_HAV_HI, ADV7611_HDMI_REG_HAV_LO, ADV7611_H_HI_MASK);
    t.hfp = field(r, ADV7611_HDMI_REG_HFP_HI, ADV7611_HDMI_REG_HFP_LO, ADV7611_H_HI_MASK);
    t.hsw = field(r, ADV7611_HDMI_REG_HSW_HI, ADV7611_HDMI_REG_HSW_LO, ADV7611_H_HI_MASK);
    t.hbp = field(r, ADV7611_HDMI_REG_HBP_HI, ADV7611_HDMI_REG_HBP_LO, ADV7611_H_HI_MASK);
    t.hsp = bit(status, ADV7611_HDMI_STATUS_HSP);
    t.is_interlaced = bit(format, ADV7611_HDMI_FORMAT_INTERLACED);
    // The vertical registers of an interlaced input describe one field; the record gets none.
    if (!t.is_interlaced) {
        t.vav = field(r, ADV7611_HDMI_REG_VAV_HI, ADV7611_HDMI_REG_VAV_LO, ADV7611_H_HI_MASK);
        // The vertical front porch, sync width and back porch are halved: a register value of 10
        // is stored as 5.
        t.vfp = field(r, ADV7611_HDMI_REG_VFP_HI, ADV7611_HDMI_REG_VFP_LO, ADV7611_V_HI_MASK) >> 1;
        t.vsw = field(r, ADV7611_HDMI_REG_VSW_HI, ADV7611_HDMI_REG_VSW_LO, ADV7611_V_HI_MASK) >> 1;
        t.vbp = field(r, ADV7611_HDMI_REG_VBP_HI, ADV7611_HDMI_REG_VBP_LO, ADV7611_V_HI_MASK) >> 1;
        t.vsp = bit(status, ADV7611_HDMI_STATUS_VSP);
    }
    const u8 tmds_lo = r[ADV7611_HDMI_REG_TMDS_LO];
    // The high byte times two plus bit 7 of the low byte gives whole MHz, and bits 6 to 0 give
    // 1/128ths. Example: 0x4A and 0x3C give 74 * 2 + 0 + 60 / 128 = 148.46875 MHz.
    t.tmds_freq = static_cast<float>(r[ADV7611_HDMI_REG_TMDS_HI] * 2 + (tmds_lo >> 7)) +
                  static_cast<float>(tmds_lo & 0x7F) / 128.0f;
    t.is_hdmi = bit(status, ADV7611_HDMI_STATUS_HDMI);
    t.is_encrypted = bit(status, ADV7611_HDMI_STATUS_ENCRYPTED);
    t.color_depth = DEPTH_BITS[(format >> ADV7611_HDMI_FORMAT_DEPTH_SHIFT) & ADV7611_HDMI_FORMAT_DEPTH_MASK];
    // Clearing locked makes the next read-out poll for lock again, even after a successful one.
    t.locked = 0;
    *tm = t;
}

} // namespace

int adv7611_im_init_sequence(UINTPTR iic_base, const u8 (*table)[ADV7611_ROW_BYTES])
{
    // The receiver channel is selected once for the whole run. Each row carries its own device
    // address, so one table can span several register maps.
    if (select_channel(iic_base, I2C_CHANNEL_HDMI_RX) < 0)
        return -1;
    // Rows execute in order up to the first row of type 0, which must be present. Rows of other
    // types are stepped over.
    for (const u8(*row)[ADV7611_ROW_BYTES] = table; (*row)[0] != I2C_IM_ROW_END; ++row) {
        const u8 type = (*row)[0], addr = (*row)[1], reg = (*row)[2], value = (*row)[3];
        if (type == I2C_IM_ROW_READ && adv7611_im_i2c_read(iic_base, addr, reg, value) < 0)
            return -2;
        if (type == I2C_IM_ROW_WRITE && adv7611_im_i2c_write(iic_base, addr, reg, value) < 0)
            return -3;
    }
    return 0;
}

int adv7611_im_rst(UINTPTR iic_base)
{
    if (select_channel(iic_base, I2C_CHANNEL_EXPANDER) < 0)
        return 1;
    const int out = adv7611_im_i2c_read(iic_base, I2C_ADDR_EXPANDER, EXPANDER_REG_OUTPUT, 0);
    if (out < 0)
        return 1;
    // Both writes derive from the single read of out, so the other lines return to the state they
    // had at that read. If the second write fails, reset stays asserted.
    const u8 held = static_cast<u8>(out & ~EXPANDER_LINE_RX_RESET_N);
    if (adv7611_im_i2c_write(iic_base, I2C_ADDR_EXPANDER, EXPANDER_REG_OUTPUT, held) < 0)
        return 1;
    // Reset is held low for 10 ms.
    plat_usleep(ADV7611_RESET_PULSE_US);
    const u8 released = static_cast<u8>(out | EXPANDER_LINE_RX_RESET_N);
    return adv7611_im_i2c_write(iic_base, I2C_ADDR_EXPANDER, EXPANDER_REG_OUTPUT, released) < 0 ? 1 : 0;
}

int adv7611_im_set_hpd(UINTPTR iic_base, u8 on)
{
    // Any nonzero on raises the hot-plug line, and zero lowers it.
    return set_expander_line(iic_base, EXPANDER_LINE_HOT_PLUG, on != 0);
}

int adv7611_im_write_edid(UINTPTR iic_base, const u8* edid)
{
    // The pre-table run also selects the receiver's channel, on which the byte writes rely.
    if (adv7611_im_init_sequence(iic_base, adv7611_im_edid_pre_conf) != 0)
        return 1;
    // edid must hold ADV7611_EDID_BYTES (256) bytes. Byte i goes to register i at the EDID
    // address, and every index from 0 to 255 fits in a u8.
    for (unsigned i = 0; i < ADV7611_EDID_BYTES; ++i)
        if (adv7611_im_i2c_write(iic_base, ADV7611_ADDR_EDID, static_cast<u8>(i), edid[i]) < 0)
            return 1;
    // The post-table runs only after all 256 bytes have been written. The first failed write stops
    // the function with 1 and skips the post-table.
    return adv7611_im_init_sequence(iic_base, adv7611_im_edid_post_conf) != 0 ? 1 : 0;
}

int adv7611_im_init(UINTPTR iic_base, const u8* edid, u8 verbose)
{
    // Messages print only when verbose is set, but the result is 1 on every failure either way.
    const auto fail = [verbose](const char* message) {
        if (verbose)
            std::printf("%s", message);
        return 1;
    };
    if (adv7611_im_rst(iic_base) != 0)
        return fail("Cannot reset ADV7611 ... ");
    // The receiver gets 100 ms after reset before any table runs. The mapping table comes first,
    // then hot-plug assertion, EDID, hot plug and the main table.
    plat_usleep(ADV7611_SETTLE_US);
    if (adv7611_im_init_sequence(iic_base, adv7611_im_mapping_conf) != 0)
        return fail("Cannot map ADV7611 ... ");
    if (adv7611_im_init_sequence(iic_base, adv7611_im_set_hpa_conf) != 0)
        return fail("Cannot set HPA ... ");
    if (adv7611_im_write_edid(iic_base, edid) != 0)
        return fail("Cannot write EDID ... ");
    // The source sees hot plug only once the EDID it will read is complete.
    if (adv7611_im_set_hpd(iic_base, 1) != 0)
        return fail("Cannot set HPD ... ");
    plat_usleep(ADV7611_SETTLE_US);
    // The main table runs after hot plug is raised. It is followed by another 100 ms pause before
    // returning.
    if (adv7611_im_init_sequence(iic_base, adv7611_im_init_conf) != 0)
        return fail("Cannot init the codec ... ");
    plat_usleep(ADV7611_SETTLE_US);
    return 0;
}

int adv7611_im_cable_detect(UINTPTR iic_base, u8 verbose)
{
    if (select_channel(iic_base, I2C_CHANNEL_HDMI_RX) < 0)
        return 1;
    const int status = adv7611_im_i2c_read(iic_base, I2C_ADDR_HDMI_RX_IO, ADV7611_IO_REG_CABLE_STATUS, 0);
    // A successful read returns only the cable-detect bit of the status. A failed select or read
    // returns 1, and only a read failure prints, and only when verbose is set.
    if (status >= 0)
        return status & ADV7611_IO_CABLE_DETECTED;
    if (verbose)
        std::printf("ERROR: Failed to read from I2C!\n\r");
    return 1;
}

int adv7611_im_get_lock(UINTPTR iic_base)
{
    // query_lock's -1 for a bus failure also yields 1 here, so callers cannot tell a failure from
    // lock.
    return query_lock(iic_base) != 0 ? 1 : 0;
}

int adv7611_im_get_timing(UINTPTR iic_base, adv7611_im_timing_t* tm)
{
    // The channel is selected before the lock check. poll_lock's own queries select it again on
    // every attempt.
    if (select_channel(iic_base, I2C_CHANNEL_HDMI_RX) < 0)
        return 1;
    // A record with locked nonzero skips the poll and is read at once. On a failed poll, the
    // record keeps its previous timing and has locked 0.
    if (tm->locked == 0 && poll_lock(iic_base, tm) != 0)
        return 1;
    // Indexed by register number. Registers not in the read list stay 0, so decode_timing sees 0
    // for any register missing from the list.
    u8 regs[256] = {};
    for (const u8(*row)[ADV7611_ROW_BYTES] = adv7611_im_timing_regs; (*row)[0] != I2C_IM_ROW_END; ++row) {
        const int value = adv7611_im_i2c_read(iic_base, (*row)[1], (*row)[2], 0);
        if (value < 0)
            return 1;
        regs[(*row)[2]] = static_cast<u8>(value);
    }
    // Reached only after every listed read succeeded. Any single failure returns 1 and leaves *tm
    // unchanged apart from locked.
    decode_timing(regs, tm);
    return 0;
}

void adv7611_im_print_timing(const adv7611_im_timing_t* tm)
{
    std::printf("ADV7611 Video Input Information\n\r");
    std::printf("\tVideo Input      = %s", tm->is_hdmi ? "HDMI" : "DVI");
    std::printf("%s", tm->is_encrypted ? ", HDCP Encrypted" : "");
    std::printf(", %s\n\r", tm->is_interlaced ? "Interlaced" : "Progressive");
    std::printf("\tColor Depth      = %d bits per channel\n\r", static_cast<int>(tm->color_depth));
    std::printf("\tHSYNC Timing     = hav=%04d, hfp=%02d, hsw=%02d(hsp=%d), hbp=%03d\n\r",
                static_cast<int>(tm->hav), static_cast<int>(tm->hfp), static_cast<int>(tm->hsw),
                static_cast<int>(tm->hsp), static_cast<int>(tm->hbp));
    std::printf("\tVSYNC Timing     = vav=%04d, vfp=%02d, vsw=%02d(vsp=%d), vbp=%03d\n\r",
                static_cast<int>(tm->vav), static_cast<int>(tm->vfp), static_cast<int>(tm->vsw),
                static_cast<int>(tm->vsp), static_cast<int>(tm->vbp));
    std::printf("\tVideo Dimensions = %d x %d\n\r", static_cast<int>(tm->hav), static_cast<int>(tm->vav));
    std::printf("\tPixel Clock      = %f MHz\n\r", static_cast<double>(tm->tmds_freq));
    // The totals include porches and sync, so the frame rate is the pixel clock divided by the
    // whole raster. Example: 148.5 MHz over 2200 * 1125 = 2,475,000 pixels gives 60 FPS.
    const u32 htotal = tm->hav + tm->hfp + tm->hsw + tm->hbp;
    const u32 vtotal = tm->vav + tm->vfp + tm->vsw + tm->vbp;
    const float pixels = static_cast<float>(htotal) * static_cast<float>(vtotal);
    // The arithmetic is done in double, and the pixel clock in MHz is scaled by 1e6 to Hz before
    // the division.
    const float rate = static_cast<float>(static_cast<double>(tm->tmds_freq) * 1e6 / static_cast<double>(pixels));
    std::printf("\tFrame rate       = %f FPS\r\n", static_cast<double>(rate));
}
