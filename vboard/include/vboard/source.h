// The HDMI source on the board's input: its video mode and signal (from VBOARD_SOURCE and
// VBOARD_SIGNAL) and what it sees of the receiver's hot-plug line.
//
// - VBOARD_SOURCE=none: no cable (and so neither hot plug seen as a connection nor lock).
// - VBOARD_SIGNAL=ok: the camera's mode 3840 x 1080, hfp 88, hsw 44, hbp 118, hsp 0, vfp 3,
//   vsw 5, vbp 132, vsp 1, pixel clock 148.5 MHz, HDMI, 8 bits per channel, progressive.
//   nolock: that mode, but the receiver never locks; interlaced, hdcp: that mode with the flag.
//   WIDTHxHEIGHT: reduced blanking (hfp 48, hsw 32, hbp 80, hsp 1; vfp 3, vsw 5, vbp 23, vsp 0)
//   at 30 frames per second, the pixel clock rounded to the receiver's 1/128 MHz.
// - The source counts as connected while the cable is in and the hot-plug line is asserted. It
//   reads the receiver's EDID at the moment the line rises (all 0xFF when the receiver offers
//   none: nothing answers on the display data channel) and sends video only when what it read
//   is an EDID it can use: the header 00 FF FF FF FF FF FF 00, at most one extension block (the
//   receiver's EDID memory holds two blocks), and the base block and the extension each summing
//   to 0 modulo 256. A source that read a bad EDID sends nothing until the line rises again.
#pragma once
#include <cstdint>

#include "plat/types.h"
#include "vboard/settings.h"

struct vb_video_mode {
    u32 hav, hfp, hsw, hbp, hsp;
    u32 vav, vfp, vsw, vbp, vsp;
    double pclk_mhz;
};

constexpr unsigned VB_EDID_BYTES = 256;

struct vb_source_state {
    bool cable;       // a cable is in
    bool locks;       // the signal is one the receiver can lock to
    bool hdmi;        // HDMI rather than DVI
    bool interlaced;
    bool hdcp;        // encrypted
    u32 color_depth;  // bits per channel: 8, 10, 12 or 16
    vb_video_mode mode;
    // The hot-plug line as the source sees it. Power-on: asserted (the expander's pull-up).
    bool hot_plug;
    uint64_t hot_plug_since_ns;   // board time of the last change
    unsigned hot_plug_rises;
    u8 edid[VB_EDID_BYTES];       // the EDID read at the last rise
    bool edid_valid;              // ... and it is one the source can use
};

// The source; tests may change it.
vb_source_state& vb_source();
// The source as the settings describe it (hot plug at its power-on state).
vb_source_state vb_source_from_settings(const vb_settings& settings);
// Back to the board settings' source (called by the bus reset).
void vb_source_reset();
// The receiver's hot-plug line changed; on a rise the source reads EDID_RAM (null: the receiver
// offers no EDID).
void vb_source_set_hot_plug(bool asserted, const u8* edid_ram);
bool vb_source_connected();
// Connected, and the EDID read at the last rise is valid: the source sends its signal.
bool vb_source_sending();
