// The HDMI receiver on the FMC card: bring-up (reset, register-map addresses, EDID, hot plug, main
// set-up) and the input's status and timing read-out. Every bus access goes through the
// receiver's accessor set (i2c_im.h); the receiver sits behind multiplexer channel 0x04, its IO
// map at 0x4C, and its reset and the input's hot-plug line are IO expander lines 0 and 2.
//
// Register tables: 4-byte rows {type, 7-bit address, register, value} ended by a row of type 0.
// 'w' writes the value, 'r' reads the register with the fourth byte as verbose flag (the value is
// dropped); rows of any other type are skipped.
//
// Results: adv7611_im_init, _write_edid, _set_hpd, _rst: 0 or 1. adv7611_im_init_sequence: 0,
// -1 channel select failed, -2 a read row failed, -3 a write row failed. adv7611_im_cable_detect
// and adv7611_im_get_lock: 1 (cable present, locked) or 0, and 1 when the query fails on the bus.
// adv7611_im_get_timing: 0 when the record has been refilled, 1 otherwise.
//
// The timing read-out's lock poll treats a failed lock query as a failure of the read-out, not
// as lock: it then returns 1 with `locked` 0, so a later read-out polls again.
#pragma once
#include "plat/types.h"

struct adv7611_im_timing_t {
    u32 hav, hfp, hsw, hbp, hsp;
    u32 vav, vfp, vsw, vbp, vsp;
    float tmds_freq;  // MHz
    u32 is_hdmi, is_encrypted, is_interlaced;
    u32 color_depth;  // bits per channel
    // Memory of a lock found earlier: nonzero makes the next read-out skip its lock poll; every
    // successful read-out leaves it 0.
    u32 locked;
};

struct adv7611_im_hot_plug_t {
    u8 is_cable_detected, is_video_valid, is_unplugged;
};

constexpr int ADV7611_ROW_BYTES = 4;

// Rows of each table, the end row included.
constexpr int ADV7611_MAPPING_ROWS = 8;
constexpr int ADV7611_SET_HPA_ROWS = 2;
constexpr int ADV7611_EDID_PRE_ROWS = 2;
constexpr int ADV7611_EDID_POST_ROWS = 6;
constexpr int ADV7611_INIT_ROWS = 48;
constexpr int ADV7611_TIMING_ROWS = 21;
constexpr int ADV7611_TIMING_INTERLACED_ROWS = 10;

extern const u8 adv7611_im_mapping_conf[ADV7611_MAPPING_ROWS][ADV7611_ROW_BYTES];
extern const u8 adv7611_im_set_hpa_conf[ADV7611_SET_HPA_ROWS][ADV7611_ROW_BYTES];
extern const u8 adv7611_im_edid_pre_conf[ADV7611_EDID_PRE_ROWS][ADV7611_ROW_BYTES];
extern const u8 adv7611_im_edid_post_conf[ADV7611_EDID_POST_ROWS][ADV7611_ROW_BYTES];
extern const u8 adv7611_im_init_conf[ADV7611_INIT_ROWS][ADV7611_ROW_BYTES];
extern const u8 adv7611_im_timing_regs[ADV7611_TIMING_ROWS][ADV7611_ROW_BYTES];
// Read list of the field registers of an interlaced input; kept in the library, nothing reads it.
extern const u8 adv7611_im_timing_interleaced_regs[ADV7611_TIMING_INTERLACED_ROWS][ADV7611_ROW_BYTES];

// Bring-up pauses and the lock poll.
constexpr unsigned ADV7611_RESET_PULSE_US = 10000;
constexpr unsigned ADV7611_SETTLE_US = 100000;
constexpr int ADV7611_LOCK_ATTEMPTS = 100;
constexpr unsigned ADV7611_LOCK_POLL_US = 100000;

int adv7611_im_init(UINTPTR iic_base, const u8* edid, u8 verbose);
int adv7611_im_init_sequence(UINTPTR iic_base, const u8 (*table)[ADV7611_ROW_BYTES]);
int adv7611_im_write_edid(UINTPTR iic_base, const u8* edid);
int adv7611_im_set_hpd(UINTPTR iic_base, u8 on);
int adv7611_im_rst(UINTPTR iic_base);

int adv7611_im_cable_detect(UINTPTR iic_base, u8 verbose);
int adv7611_im_get_lock(UINTPTR iic_base);
int adv7611_im_get_timing(UINTPTR iic_base, adv7611_im_timing_t* tm);
void adv7611_im_print_timing(const adv7611_im_timing_t* tm);
