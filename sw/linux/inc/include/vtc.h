// Timing-controller driver: runs the output timing generator in a mode of the output-mode table
// vtc_resolutions, and reads back the controller's status, error and detector registers.
//
// Refusals (the operations have no result; the message is the report):
// - a timing_sel that names no row of the table: vtc_init_gen and vtc_fill_timing print
//   "VTC: no output mode %u in the mode table\n\r" and leave the records and the generator as
//   they were;
// - vtc_reset waits for the controller to clear its reset bit for at most VTC_RESET_POLLS
//   polls and then prints "VTC reset did not complete\n\r".
#pragma once
#include "plat/types.h"
#include "vendor/vtc_driver.h"

struct struct_vtc_t {
    XVtc inst;
    XVtc_Signal signal;
    XVtc_Polarity polarity;
    XVtc_SourceSelect src_sel;
    u32 locked;    // not used by the driver
    u8 timing_sel; // row of vtc_resolutions
};
typedef struct struct_vtc_t vtc_t;

// One output video mode. Vertical values in lines, horizontal in pixel clocks; polarities 1 =
// active high; pixel clock in MHz.
struct struct_vtc_timing_t {
    const char* name;
    u32 vav, vfp, vsw, vbp, vsp, vblp;
    u32 hav, hfp, hsw, hbp, hsp, hblp;
    float pclk;
};
typedef struct struct_vtc_timing_t vtc_timing_t;

constexpr u32 VTC_RESOLUTION_COUNT = 11;
extern const vtc_timing_t vtc_resolutions[VTC_RESOLUTION_COUNT];

// Back-to-back polls of the reset bit (about 0.1 s of register accesses).
constexpr u32 VTC_RESET_POLLS = 100000;

// Stops the generator, fills the records from row timing_sel and programs them.
void vtc_init_gen(vtc_t* vtc);
void vtc_fill_timing(vtc_t* vtc);
// Programs signal, polarity and src_sel and starts the generator (the last register write).
void vtc_set_timing(vtc_t* vtc);
// VTC_STATUS_LOCKED (0x100) or 0.
u32 vtc_is_locked(vtc_t* vtc);
u32 vtc_get_status(vtc_t* vtc);
u32 vtc_get_error(vtc_t* vtc);
void vtc_reset(vtc_t* vtc);
// Fills signal, polarity and src_sel from the detector.
void vtc_get_timing(vtc_t* vtc);
// Frames per second of the timing in signal at pixel clock pclk (MHz).
float vtc_get_fps(vtc_t* vtc, float pclk);
void vtc_print_timing(vtc_t* vtc);
