// The HDMI receiver on the I2C bus: its IO map, the maps that get their addresses through it, the
// reset and hot-plug lines, and the status registers encoded from the source (behaviour in
// vboard/iic_model.h).
#include "vboard/hdmi_rx_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hw/adv7611_regs.h"
#include "hw/iic_regs.h"
#include "vboard/clock.h"
#include "vboard/i2c_device.h"
#include "vboard/iic_model.h"
#include "vboard/source.h"

namespace {

// The IO register holding each map's address, in vb_rx_map order.
constexpr u8 ADDRESS_REG[VB_RX_MAP_COUNT] = {
    ADV7611_IO_REG_CEC_ADDR,  ADV7611_IO_REG_INFOFRAME_ADDR, ADV7611_IO_REG_DPLL_ADDR,
    ADV7611_IO_REG_REPEATER_ADDR, ADV7611_IO_REG_EDID_ADDR, ADV7611_IO_REG_HDMI_ADDR,
    ADV7611_IO_REG_CP_ADDR};

// Status registers of the HDMI map, encoded from the source.
constexpr u8 HDMI_STATUS_REGS[] = {
    ADV7611_HDMI_REG_STATUS, ADV7611_HDMI_REG_HAV_HI, ADV7611_HDMI_REG_HAV_LO,
    ADV7611_HDMI_REG_VAV_HI, ADV7611_HDMI_REG_VAV_LO, ADV7611_HDMI_REG_FORMAT,
    ADV7611_HDMI_REG_HFP_HI, ADV7611_HDMI_REG_HFP_LO, ADV7611_HDMI_REG_HSW_HI,
    ADV7611_HDMI_REG_HSW_LO, ADV7611_HDMI_REG_HBP_HI, ADV7611_HDMI_REG_HBP_LO,
    ADV7611_HDMI_REG_VFP_HI, ADV7611_HDMI_REG_VFP_LO, ADV7611_HDMI_REG_VSW_HI,
    ADV7611_HDMI_REG_VSW_LO, ADV7611_HDMI_REG_VBP_HI, ADV7611_HDMI_REG_VBP_LO,
    ADV7611_HDMI_REG_TMDS_HI, ADV7611_HDMI_REG_TMDS_LO};

constexpr int IO_MAP = -1;

// The largest values the status registers hold: the active size in 13-bit fields (the high
// register's masked bits over the low register's 8), the TMDS frequency in 16 bits.
constexpr u32 ACTIVE_SIZE_MAX = (u32(ADV7611_H_HI_MASK) << 8) | 0xFF;
constexpr u32 TMDS_MAX = 0xFFFF;

struct rx_state {
    bool in_reset = false;
    uint64_t released_ns = 0;  // board time the reset line last rose
    bool ready = false;        // the IO registers that locking needs hold their values ...
    uint64_t ready_ns = 0;     // ... since this board time
    int map = IO_MAP;          // map of the open transfer
    vb_reg_pointer pointer;
    // The status registers hold the encoding of this cable and lock state.
    bool encoded = false, encoded_cable = false, encoded_locked = false;
};
rx_state rx;

u8* map_file(int map)
{
    vb_i2c_bus_state& bus = vb_i2c_bus();
    return map == IO_MAP ? bus.hdmi_rx_io : bus.hdmi_rx_map[map];
}

int assigned_map(u8 address)
{
    const u8* io = vb_i2c_bus().hdmi_rx_io;
    for (int m = 0; m < VB_RX_MAP_COUNT; ++m)
        if (io[ADDRESS_REG[m]] != 0 && io[ADDRESS_REG[m]] >> 1 == address)
            return m;
    return VB_RX_MAP_COUNT;
}

void put(u8* file, u8 hi, u8 lo, u32 value, u8 hi_mask)
{
    file[hi] = static_cast<u8>((file[hi] & ~hi_mask) | ((value >> 8) & hi_mask));
    file[lo] = static_cast<u8>(value);
}

// The TMDS clock in steps of 1/128 MHz: faster than the pixel clock by the colour depth over 8.
double tmds_steps(const vb_source_state& s)
{
    return s.mode.pclk_mhz * s.color_depth / 8 * VB_RX_TMDS_STEPS_PER_MHZ;
}

u8 depth_code(u32 bits)
{
    switch (bits) {
    case 10: return 1;
    case 12: return 2;
    case 16: return 3;
    default: return 0;
    }
}

// The measured timing while locked, nothing otherwise. Vertical fields count half lines.
void encode(bool cable, bool locked)
{
    u8* io = vb_i2c_bus().hdmi_rx_io;
    u8* h = vb_i2c_bus().hdmi_rx_map[VB_RX_MAP_HDMI];
    io[ADV7611_IO_REG_CABLE_STATUS] = cable ? ADV7611_IO_CABLE_DETECTED : 0;
    io[ADV7611_IO_REG_CLOCK_STATUS] = locked ? ADV7611_IO_CLOCK_DETECTED : 0;
    for (u8 reg : HDMI_STATUS_REGS)
        h[reg] = 0;
    rx.encoded = true;
    rx.encoded_cable = cable;
    rx.encoded_locked = locked;
    if (!locked)
        return;
    const vb_source_state& s = vb_source();
    const vb_video_mode& m = s.mode;
    h[ADV7611_HDMI_REG_STATUS] = static_cast<u8>(
        (s.hdmi ? ADV7611_HDMI_STATUS_HDMI : 0) | (s.hdcp ? ADV7611_HDMI_STATUS_ENCRYPTED : 0) |
        (m.hsp ? ADV7611_HDMI_STATUS_HSP : 0) | (m.vsp ? ADV7611_HDMI_STATUS_VSP : 0));
    h[ADV7611_HDMI_REG_HAV_HI] = ADV7611_HDMI_LOCKED;
    put(h, ADV7611_HDMI_REG_HAV_HI, ADV7611_HDMI_REG_HAV_LO, m.hav, ADV7611_H_HI_MASK);
    put(h, ADV7611_HDMI_REG_VAV_HI, ADV7611_HDMI_REG_VAV_LO, m.vav, ADV7611_H_HI_MASK);
    h[ADV7611_HDMI_REG_FORMAT] = static_cast<u8>(
        depth_code(s.color_depth) << ADV7611_HDMI_FORMAT_DEPTH_SHIFT |
        (s.interlaced ? ADV7611_HDMI_FORMAT_INTERLACED : 0));
    put(h, ADV7611_HDMI_REG_HFP_HI, ADV7611_HDMI_REG_HFP_LO, m.hfp, ADV7611_H_HI_MASK);
    put(h, ADV7611_HDMI_REG_HSW_HI, ADV7611_HDMI_REG_HSW_LO, m.hsw, ADV7611_H_HI_MASK);
    put(h, ADV7611_HDMI_REG_HBP_HI, ADV7611_HDMI_REG_HBP_LO, m.hbp, ADV7611_H_HI_MASK);
    put(h, ADV7611_HDMI_REG_VFP_HI, ADV7611_HDMI_REG_VFP_LO, 2 * m.vfp, ADV7611_V_HI_MASK);
    put(h, ADV7611_HDMI_REG_VSW_HI, ADV7611_HDMI_REG_VSW_LO, 2 * m.vsw, ADV7611_V_HI_MASK);
    put(h, ADV7611_HDMI_REG_VBP_HI, ADV7611_HDMI_REG_VBP_LO, 2 * m.vbp, ADV7611_V_HI_MASK);
    const u32 tmds = static_cast<u32>(tmds_steps(s) + 0.5);
    put(h, ADV7611_HDMI_REG_TMDS_HI, ADV7611_HDMI_REG_TMDS_LO, tmds, 0xFF);
}

bool io_is(u8 reg, u8 value)
{
    return vb_i2c_bus().hdmi_rx_io[reg] == value;
}

// Follows the IO registers that locking needs (after a write to the IO map or a reset).
void follow_readiness()
{
    const bool ready = io_is(VB_RX_IO_PRIMARY_MODE, VB_RX_PRIMARY_MODE_HDMI_GRAPHICS) &&
                       io_is(VB_RX_IO_POWER, VB_RX_POWERED_UP);
    if (ready && !rx.ready)
        rx.ready_ns = vb_now_ns();
    rx.ready = ready;
}

// The EDID memory when the receiver offers it on the display data channel, else null.
const u8* offered_edid()
{
    const vb_i2c_bus_state& bus = vb_i2c_bus();
    const u8 enable = bus.hdmi_rx_map[VB_RX_MAP_REPEATER][VB_RX_REPEATER_EDID_ENABLE];
    return (enable & VB_RX_EDID_ENABLED) ? bus.hdmi_rx_map[VB_RX_MAP_EDID] : nullptr;
}

// Re-encoded only when the cable or the lock changes, so values a test puts in stay.
void refresh_status()
{
    const bool cable = vb_source().cable;
    const bool locked = vb_hdmi_rx_locked();
    if (!rx.encoded || cable != rx.encoded_cable || locked != rx.encoded_locked)
        encode(cable, locked);
}

void clear_maps()
{
    vb_i2c_bus_state& bus = vb_i2c_bus();
    std::memset(bus.hdmi_rx_io, 0, sizeof bus.hdmi_rx_io);
    std::memset(bus.hdmi_rx_map, 0, sizeof bus.hdmi_rx_map);
    rx.encoded = false;
    follow_readiness();
}

bool claims(u8 address)
{
    return address == I2C_ADDR_HDMI_RX_IO || assigned_map(address) < VB_RX_MAP_COUNT;
}

bool ack(u8 address, bool)
{
    if (rx.in_reset)
        return false;
    refresh_status();
    rx.map = address == I2C_ADDR_HDMI_RX_IO ? IO_MAP : assigned_map(address);
    rx.pointer.have_ptr = false;
    return true;
}

bool write(u8 byte)
{
    if (!rx.pointer.have_ptr) {
        rx.pointer.ptr = byte;
        rx.pointer.have_ptr = true;
        return true;
    }
    map_file(rx.map)[rx.pointer.ptr++] = byte;
    if (rx.map == IO_MAP)
        follow_readiness();
    return true;
}

u8 read() { return map_file(rx.map)[rx.pointer.ptr++]; }

void stop() { rx.pointer.have_ptr = false; }

void reset()
{
    rx = rx_state();
    clear_maps();
    refresh_status();
}

} // namespace

const vb_i2c_device vb_i2c_hdmi_rx_device = {"hdmi-rx", I2C_CHANNEL_HDMI_RX, false,
                                             claims, ack, write, read, stop, reset};

void vb_hdmi_rx_lines(bool reset_released, bool hot_plug)
{
    if (!reset_released && !rx.in_reset) {
        rx.in_reset = true;
        clear_maps();
    } else if (reset_released && rx.in_reset) {
        rx.in_reset = false;
        rx.released_ns = vb_now_ns();
        refresh_status();
    }
    vb_source_set_hot_plug(hot_plug, offered_edid());
}

std::string vb_hdmi_rx_cannot_measure(const vb_source_state& s)
{
    char why[160] = "";
    const double tmds = std::floor(tmds_steps(s) + 0.5);
    if (s.mode.hav > ACTIVE_SIZE_MAX)
        std::snprintf(why, sizeof why,
                      "the receiver's 13-bit active-width field holds at most %u pixels, not %u",
                      ACTIVE_SIZE_MAX, s.mode.hav);
    else if (s.mode.vav > ACTIVE_SIZE_MAX)
        std::snprintf(why, sizeof why,
                      "the receiver's 13-bit active-height field holds at most %u lines, not %u",
                      ACTIVE_SIZE_MAX, s.mode.vav);
    else if (tmds > TMDS_MAX)
        std::snprintf(why, sizeof why,
                      "the receiver's 16-bit TMDS-clock field holds at most %.2f MHz, not %.2f MHz",
                      TMDS_MAX / VB_RX_TMDS_STEPS_PER_MHZ, tmds / VB_RX_TMDS_STEPS_PER_MHZ);
    return why;
}

bool vb_hdmi_rx_locked()
{
    const vb_source_state& s = vb_source();
    if (rx.in_reset || !rx.ready || !vb_source_sending() || !s.locks)
        return false;
    const uint64_t since = std::max({s.hot_plug_since_ns, rx.released_ns, rx.ready_ns});
    return vb_now_ns() >= since + VB_RX_LOCK_DELAY_NS;
}

bool vb_hdmi_rx_video()
{
    return vb_hdmi_rx_locked() && io_is(VB_RX_IO_OUTPUT_FORMAT, VB_RX_OUTPUT_16BIT_422) &&
           io_is(VB_RX_IO_OUTPUT_DRIVE, VB_RX_OUTPUTS_DRIVEN);
}
