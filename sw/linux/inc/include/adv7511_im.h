// HDMI transmitter driver: power cycle through the IO expander, hot-plug interrupt clear, the
// optional wait for a sink, the fixed register table, the embedded syncs from the output timing
// and the input clock delay. Every bus access goes through the transmitter's accessor set
// (adv7511_im_i2c_write / adv7511_im_i2c_read of i2c_im.h).
//
// Results:
// - adv7511_im_init: 0, or 1 after printing the failed step (no line end; the caller ends it).
// - adv7511_im_init_sequence: 0; 1 when the multiplexer channel cannot be selected; -1 when a
//   read row fails; -2 when a write row fails. A run stops at its first failed row.
// - adv7511_im_pd: 0; -1 expander channel not selected; -2 output register not read; -3 not
//   written. The multiplexer is left on the expander's channel.
// - adv7511_im_adjust_clkin_delay: 0, or 1 on any failure.
//
// Choices:
// - The clock delay keeps only bits 7 to 5 of its argument, so a stray low bit cannot change the
//   bits 4 to 0 read back from the register.
// - During the sink wait a read of the hot-plug register that fails counts as one of the 99
//   reads that found no sink (it is followed by the same 10 us pause).
#pragma once
#include "plat/types.h"

// The output timing handed to the transmitter; only hfp, hsw, vfp and vsw are used here.
struct adv7511_timing_t {
    u32 hav;
    u32 hfp;
    u32 hsw;
    u32 hbp;
    u32 hsp;
    u32 vav;
    u32 vfp;
    u32 vsw;
    u32 vbp;
    u32 vsp;
};

// Register table rows {type, register, value}; a row of type I2C_IM_ROW_END ends the table.
// A read row passes its value byte as the read's verbose flag; rows of other types are skipped.
constexpr int ADV7511_ROW_BYTES = 3;

constexpr int ADV7511_DVI_INIT_ROWS = 30;
constexpr int ADV7511_ES_ROWS = 6;
extern const u8 adv7511_im_dvi_init_conf[ADV7511_DVI_INIT_ROWS + 1][ADV7511_ROW_BYTES];
// Rewritten from the output timing before every use.
extern u8 adv7511_es_init_conf[ADV7511_ES_ROWS + 1][ADV7511_ROW_BYTES];

// Transmitter registers used outside the init table.
constexpr u8 ADV7511_REG_HPD_STATUS = 0x96; // bit 7 hot plug, bit 6 sink sense; bit 5 HPD interrupt
constexpr u8 ADV7511_HPD_INT_CLEAR = 0x20;
constexpr u8 ADV7511_SINK_CONNECTED = 0xC0;
constexpr u8 ADV7511_REG_CLKIN_DELAY = 0xBA;
constexpr u8 ADV7511_CLKIN_DELAY_MASK = 0xE0; // bits 7 to 5
constexpr u8 ADV7511_REG_ES_HFP_HI = 0x30;    // embedded syncs: 40 bits in 0x30 .. 0x34
constexpr u8 ADV7511_REG_ES_HFP_HSW = 0x31;
constexpr u8 ADV7511_REG_ES_HSW_VFP = 0x32;
constexpr u8 ADV7511_REG_ES_VFP_VSW = 0x33;
constexpr u8 ADV7511_REG_ES_VSW_LO = 0x34;
constexpr u8 ADV7511_REG_SYNC_CTRL = 0x17;

// The sink wait: reads of the hot-plug register and the pause after each that finds no sink.
constexpr int ADV7511_HPD_WAIT_READS = 99;
constexpr unsigned ADV7511_HPD_WAIT_US = 10;
// Each half of the power cycle.
constexpr unsigned ADV7511_POWER_CYCLE_US = 10000;

int adv7511_im_init(UINTPTR iic_base, const adv7511_timing_t* timing, u8 clk_delay, u8 wait_hpd);
int adv7511_im_init_sequence(UINTPTR iic_base, u16 dev_addr, const u8 (*conf)[ADV7511_ROW_BYTES]);
void adv7511_calc_embedded_syncs(const adv7511_timing_t* timing,
                                 u8 (*es_conf)[ADV7511_ROW_BYTES]);
int adv7511_im_pd(UINTPTR iic_base, u8 power_down);
int adv7511_im_adjust_clkin_delay(UINTPTR iic_base, u8 delay);
