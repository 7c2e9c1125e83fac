// What the process's main source file offers the rest of the system: the records start-up
// fills, the mapping operations and the HDMI input check.
#pragma once
#include <sys/types.h>

#include <opencv2/core.hpp>

#include "adv7511_im.h"
#include "adv7611_im.h"
#include "hls/ap_fixed.h"
#include "plat/types.h"
#include "vdma.h"
#include "vtc.h"

struct mem_map_t {
    void* base;     // as the mapping call returned it; handed back when released
    void* dev_base; // the device block inside the mapping
};

// Parameter tables of the hardware disparity path (runtime buffers allocated at start-up, filled
// by the calibration load: calibration_load.h).
extern ap_fixed<32, 12>* cameraMA_l_fix;
extern ap_fixed<32, 12>* cameraMA_r_fix;
extern ap_fixed<32, 12>* irA_l_fix;
extern ap_fixed<32, 12>* irA_r_fix;
extern ap_fixed<32, 12>* distC_l_fix;
extern ap_fixed<32, 12>* distC_r_fix;

// Frame timing of the hardware path, in ticks of the runtime's counter.
extern u64 clock_start;
extern u64 clock_end_processing;
extern u64 clock_end_frame;
extern float timestamp_clk_freq_hz;

// The state of the main loop, from the end of start-up to shutdown.
struct loop_state_t {
    bool passthrough_mode = false;
    bool have_calibration = false;
    u32 captured_images = 0;
    int captured_snapshots = 0;
    bool video_missing_reported = false;
    cv::Mat M1, D1, M2, D2, R1, R2, P1, P2, iR1, iR2, sP1, sP2;
    cv::Mat rmap[2][2];
};

extern UINTPTR im_i2c_ctrl_base;
extern adv7511_timing_t adv7511_tm;
extern vtc_t vtc;
extern vdma_t vdma;
extern UINTPTR vFrameStoreStartAddr[8];
extern adv7611_im_hot_plug_t adv7611_hp;
extern adv7611_im_timing_t adv7611_tm;

u32 map(int memfd, off_t dev_base, mem_map_t* m);
u32 maps(int memfd, off_t base, mem_map_t* m, u64 map_size);

void check_hdmii_cable_plugged(adv7611_im_hot_plug_t* hp);
void check_hdmii_cable_unplugged(adv7611_im_hot_plug_t* hp, adv7611_im_timing_t* tm);
void check_hdmii_resolution(adv7611_im_hot_plug_t* hp, vdma_t* vdma, adv7611_im_timing_t* tm);
void set_valid_hdmii_video_signal(adv7611_im_hot_plug_t* hp, vdma_t* vdma, adv7611_im_timing_t* tm);
void set_hdmio_offset(adv7611_im_hot_plug_t* hp, vdma_t* vdma, u8* off_en);
int set_out_resolution(vtc_t* vtc, vdma_t* vdma, adv7511_timing_t* tm, u8 sel);

// The main loop's look at the input after a frame synchronisation gave up.
void handle_missing_video(loop_state_t& s);
