// The HDMI source on the board's input (behaviour described in vboard/source.h).
#include "vboard/source.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "vboard/board.h"
#include "vboard/clock.h"
#include "vboard/hdmi_rx_model.h"

namespace {

// The stereo camera's own mode.
constexpr vb_video_mode CAMERA_MODE = {3840, 88, 44, 118, 0, 1080, 3, 5, 132, 1, 148.5};

// Reduced blanking for any other size, at a frame rate low enough for the receiver's clock range.
constexpr u32 RB_HFP = 48, RB_HSW = 32, RB_HBP = 80, RB_VFP = 3, RB_VSW = 5, RB_VBP = 23;
constexpr double RB_FRAME_RATE = 30.0;

constexpr u8 EDID_HEADER[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr unsigned EDID_BLOCK_BYTES = 128;
constexpr unsigned EDID_EXTENSION_COUNT = 126; // byte of the base block

// Worked example for 1920x1080: lines of 1920+48+32+80 = 2080 pixels, 1080+3+5+23 = 1111 lines,
// 2310880 pixels per frame, times 30 gives 69.3264 MHz before rounding to the nearest
// 1/VB_RX_TMDS_STEPS_PER_MHZ MHz.
vb_video_mode reduced_blanking(u32 width, u32 height)
{
    vb_video_mode m = {width, RB_HFP, RB_HSW, RB_HBP, 1, height, RB_VFP, RB_VSW, RB_VBP, 0, 0.0};
    const double total = double(width + RB_HFP + RB_HSW + RB_HBP) * (height + RB_VFP + RB_VSW + RB_VBP);
    m.pclk_mhz = std::round(total * RB_FRAME_RATE / 1e6 * VB_RX_TMDS_STEPS_PER_MHZ) /
                 VB_RX_TMDS_STEPS_PER_MHZ;
    return m;
}

// Whether EDID is one the source can use (the rules in vboard/source.h).
bool edid_valid(const u8* edid)
{
    if (std::memcmp(edid, EDID_HEADER, sizeof EDID_HEADER) != 0)
        return false;
    const unsigned extensions = edid[EDID_EXTENSION_COUNT];
    // The base block plus every extension must fit in VB_EDID_BYTES; a larger count is refused
    // before the checksum loop would read past the buffer.
    if (extensions + 1 > VB_EDID_BYTES / EDID_BLOCK_BYTES)
        return false;
    for (unsigned block = 0; block <= extensions; ++block) {
        const u8* b = edid + block * EDID_BLOCK_BYTES;
        // Each 128-byte block must sum to a multiple of 256.
        if (std::accumulate(b, b + EDID_BLOCK_BYTES, 0u) % 256 != 0)
            return false;
    }
    return true;
}

} // namespace

vb_source_state& vb_source()
{
    // Built once on first use and never freed, so the returned reference stays valid;
    // vb_source_reset overwrites its contents rather than replacing it.
    static vb_source_state* state = new vb_source_state(vb_source_from_settings(vb_settings()));
    return *state;
}

vb_source_state vb_source_from_settings(const vb_settings& settings)
{
    vb_source_state s{};
    s.cable = settings.source != "none";
    s.locks = settings.signal != "nolock";
    s.hdmi = true;
    s.interlaced = settings.signal == "interlaced";
    s.hdcp = settings.signal == "hdcp";
    s.color_depth = 8;
    s.mode = CAMERA_MODE;
    unsigned width = 0, height = 0;
    // Only a WIDTHxHEIGHT signal yields two numbers; ok, nolock, interlaced and hdcp keep
    // CAMERA_MODE.
    if (std::sscanf(settings.signal.c_str(), "%ux%u", &width, &height) == 2)
        s.mode = reduced_blanking(width, height);
    s.hot_plug = true;
    return s;
}

void vb_source_reset()
{
    vb_source() = vb_source_from_settings(vboard_settings());
}

void vb_source_set_hot_plug(bool asserted, const u8* edid_ram)
{
    vb_source_state& s = vb_source();
    // Repeated levels are ignored, so the timestamp and rise count change only on edges.
    if (asserted == s.hot_plug)
        return;
    s.hot_plug = asserted;
    s.hot_plug_since_ns = vb_now_ns();
    if (!asserted)
        return;
    ++s.hot_plug_rises;
    // Without EDID RAM the buffer is all 0xFF, which fails the header check, so the source stops
    // sending.
    if (edid_ram)
        std::memcpy(s.edid, edid_ram, VB_EDID_BYTES);
    else
        std::memset(s.edid, 0xFF, VB_EDID_BYTES);
    s.edid_valid = edid_valid(s.edid);
}

bool vb_source_connected()
{
    const vb_source_state& s = vb_source();
    return s.cable && s.hot_plug;
}

bool vb_source_sending()
{
    // Needs a cable, an asserted hot plug and a valid EDID copied at the last rising edge.
    return vb_source_connected() && vb_source().edid_valid;
}
