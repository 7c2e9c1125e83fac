// The process: start-up and hardware bring-up, the HDMI input check, the main loop with its
// modes, and shutdown.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>

#include "adv7511_im.h"
#include "adv7611_edid_im.h"
#include "adv7611_im.h"
#include "calibration.h"
#include "calibration_load.h"
#include "calibration_parse.h"
#include "ctrl_thread.h"
#include "fb_ctrl.h"
#include "hls/ap_fixed.h"
#include "hw/iic_regs.h"
#include "i2c_im.h"
#include "image_filters.h"
#include "main.h"
#include "plat/media.h"
#include "plat/memdev.h"
#include "plat/ptime.h"
#include "resource_shortage.h"
#include "runtime/hw_runtime.h"
#include "vdma.h"
#include "vendor/vdma_driver.h"
#include "vendor/vtc_driver.h"
#include "vtc.h"

// Timer readings: clock_start before img_filters, clock_end_processing after it, clock_end_frame
// at the start of the next frame; measure_tick_rate also fills the first two.
u64 clock_start;
u64 clock_end_processing;
u64 clock_end_frame;
// The tick count of a one-second sleep at start-up, used as the timer rate when tick differences
// are turned into frame rates.
float timestamp_clk_freq_hz;
UINTPTR im_i2c_ctrl_base;
adv7511_timing_t adv7511_tm;
vtc_t vtc;
vdma_t vdma;
// User-space addresses of the eight frame stores, indexed by the store numbers kept in fb_id.
UINTPTR vFrameStoreStartAddr[8];
adv7611_im_hot_plug_t adv7611_hp;
adv7611_im_timing_t adv7611_tm;
// Pending output-offset request for set_hdmio_offset: 1 resets the offset, 2 and 3 raise and lower
// x by 4, 4 and 5 raise and lower y by 1; it is back to 0 once served.
static u8 offset_en = 0;

namespace {

constexpr u8 OUTPUT_MODE = 10;
constexpr UINTPTR IIC_WINDOW = 0x80000000;
constexpr UINTPTR FB_BASE = 0x20000000;
constexpr u32 FB_NUM = 8;
// Mapping granularity: map rounds a device address down to a multiple of it and keeps the
// remainder as an offset into the mapped page.
constexpr u32 PAGE = 4096;
constexpr const char* START_UP_FAILED = "Error: the system cannot start: ";

void print_line(const char* text)
{
    std::printf("%s\n", text);
}

} // namespace

// Maps the single page that holds dev_base and points m->dev_base at the address inside it: for
// dev_base 0x43C01234 the page at 0x43C01000 is mapped and 0x234 added. Returns 0, or 1 after a
// message.
u32 map(int memfd, off_t dev_base, mem_map_t* m)
{
    m->base = mem_dev_mmap(nullptr, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, memfd,
                           dev_base & ~static_cast<off_t>(PAGE - 1));
    if (m->base == MAP_FAILED) {
        print_line("Can't map the memory to user space.");
        return 1;
    }
    std::printf("Memory mapped at address %p.\n", m->base);
    m->dev_base = static_cast<char*>(m->base) + (dev_base & (PAGE - 1));
    return 0;
}

// Maps map_size bytes from base; base must be page aligned because no offset is kept, so dev_base
// equals base. Returns 0, or 1 after a message.
u32 maps(int memfd, off_t base, mem_map_t* m, u64 map_size)
{
    if (base & (PAGE - 1)) {
        print_line("Start of memory block must be aligned to 4096 bytes\r");
        return 1;
    }
    m->base = mem_dev_mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, base);
    if (m->base == MAP_FAILED) {
        print_line("Can't map the memory to user space.");
        return 1;
    }
    std::printf("Memory mapped at address %p.\n", m->base);
    m->dev_base = m->base;
    return 0;
}

// ---- HDMI input check and output re-configuration ----

void check_hdmii_cable_plugged(adv7611_im_hot_plug_t* hp)
{
    // Acts only on a change from no cable to cable; a new cable starts with invalid video, so
    // set_valid_hdmii_video_signal examines it.
    if (hp->is_cable_detected || adv7611_im_cable_detect(im_i2c_ctrl_base, 0) == 0)
        return;
    hp->is_cable_detected = 1;
    hp->is_video_valid = 0;
    hp->is_unplugged = 0;
    std::printf("HDMII cable plugged\n\r");
}

void check_hdmii_cable_unplugged(adv7611_im_hot_plug_t* hp, adv7611_im_timing_t* tm)
{
    // Acts only on a change from cable to none; clearing locked makes the next timing read-out
    // wait for a lock again.
    if (!hp->is_cable_detected || adv7611_im_cable_detect(im_i2c_ctrl_base, 0) != 0)
        return;
    hp->is_cable_detected = 0;
    hp->is_video_valid = 0;
    hp->is_unplugged = 1;
    tm->locked = 0;
    std::printf("HDMII cable unplugged\n\r");
}

void check_hdmii_resolution(adv7611_im_hot_plug_t* hp, vdma_t* vdma, adv7611_im_timing_t* tm)
{
    // Only a valid signal is checked: any timing field that differs from what the input channel
    // was set up with marks the video invalid, so the next set_valid_hdmii_video_signal sets the
    // channel up again.
    if (!hp->is_video_valid || !hp->is_cable_detected)
        return;
    adv7611_im_get_timing(im_i2c_ctrl_base, tm);
    const vdma_timing_t& rx = vdma->rx_timing;
    if (tm->hav != rx.res.x || tm->vav != rx.res.y || tm->hfp != rx.hfp || tm->vfp != rx.vfp ||
        tm->hsw != rx.hsw || tm->vsw != rx.vsw || tm->hbp != rx.hbp || tm->vbp != rx.vbp ||
        tm->hsp != rx.hsp || tm->vsp != rx.vsp)
        hp->is_video_valid = 0;
}

void set_valid_hdmii_video_signal(adv7611_im_hot_plug_t* hp, vdma_t* vdma, adv7611_im_timing_t* tm)
{
    if (!hp->is_cable_detected || hp->is_video_valid)
        return;
    // A timing that could not be read must not set up the input channel from stale values.
    const bool timing_read = adv7611_im_get_timing(im_i2c_ctrl_base, tm) == 0;
    // The cable is asked for again after the read-out, which can wait for a lock, so an input
    // pulled meanwhile is not set up.
    if (adv7611_im_cable_detect(im_i2c_ctrl_base, 0) == 0)
        return;
    if (!timing_read) {
        std::printf("HDMII timing could not be read (no lock)\n\r");
        return;
    }
    adv7611_im_print_timing(tm);
    // Refused inputs leave is_video_valid at 0, so every later check reads and refuses them again.
    if (tm->is_interlaced) {
        std::printf("\n\r\tERROR : Interlaced video signal is not supported!\n\r");
        return;
    }
    if (tm->is_encrypted) {
        std::printf("\n\r\tERROR : HDCP encrypted video signal is not supported!\n\r");
        return;
    }
    std::printf("Initialize VDMA ... ");
    // The input channel is stopped before its timing is rewritten; two bytes a pixel match the
    // two-byte pixels of the frame stores.
    vdma_rx_stop(&vdma->inst);
    vdma_timing_t& rx = vdma->rx_timing;
    rx.res.x = tm->hav;
    rx.res.y = tm->vav;
    rx.hfp = tm->hfp;
    rx.hsw = tm->hsw;
    rx.hbp = tm->hbp;
    rx.hsp = tm->hsp;
    rx.vfp = tm->vfp;
    rx.vsw = tm->vsw;
    rx.vbp = tm->vbp;
    rx.vsp = tm->vsp;
    vdma->rx_pix_bytes = 2;
    vdma->rx_offset = {0, 0};
    std::printf("RX Init ... ");
    // A failed set-up leaves the video invalid, so the next check tries again.
    if (vdma_rx_init(vdma) != 0) {
        print_line("FAILED\r");
        return;
    }
    print_line("OK\r");
    vdma_clr_errors(vdma);
    hp->is_video_valid = 1;
}

void set_hdmio_offset(adv7611_im_hot_plug_t* hp, vdma_t* vdma, u8* off_en)
{
    if (!hp->is_video_valid || *off_en == 0)
        return;
    vdma_frame_offset_t& off = vdma->tx_offset;
    const s32 x = static_cast<s32>(off.x), y = static_cast<s32>(off.y);
    switch (*off_en) {
    case 1:
        off.x = 0;
        off.y = 0;
        break;
    case 2:
        // x moves in steps of 4 while below the width by which the input exceeds the output: for a
        // 3840-pixel input shown 1920 wide, x goes 0, 4, ..., 1920.
        if (x < static_cast<s32>(vdma->rx_timing.res.x - vdma->tx_timing.res.x))
            off.x += 4;
        break;
    case 3:
        if (x != 0)
            off.x -= 4;
        break;
    case 4:
        if (y < static_cast<s32>(vdma->rx_timing.res.y - vdma->tx_timing.res.y))
            off.y += 1;
        break;
    case 5:
        if (y != 0)
            off.y -= 1;
        break;
    default:
        break;
    }
    *off_en = 0;
    vdma_tx_init(vdma);
    std::printf("Frame offset: [%d, %d]\n\r", static_cast<int>(off.x), static_cast<int>(off.y));
}

// Switches the output to row sel of vtc_resolutions in the order output channel, transmitter,
// timing generator; returns 1 at the first step that fails, 0 when all succeed.
int set_out_resolution(vtc_t* vtc, vdma_t* vdma, adv7511_timing_t* tm, u8 sel)
{
    if (sel >= VTC_RESOLUTION_COUNT) {
        std::printf("Output mode %u is not in the mode table\n\r", static_cast<unsigned>(sel));
        return 1;
    }
    const vtc_timing_t& row = vtc_resolutions[sel];
    std::printf("Initialize VDMA ... ");
    vdma_tx_stop(&vdma->inst);
    vdma->tx_timing.res = {row.hav, row.vav};
    std::printf("TX Init ... ");
    if (vdma_tx_init(vdma) != 0) {
        std::printf("FAILED\n\r");
        return 1;
    }
    std::printf("OK\n\r");
    std::printf("Initialize HDMI OUT - ADV7511 ... ");
    *tm = {row.hav, row.hfp, row.hsw, row.hbp, row.hsp, row.vav, row.vfp, row.vsw, row.vbp, row.vsp};
    if (adv7511_im_init(im_i2c_ctrl_base, tm, 0x20, 0) != 0) {
        std::printf("FAILED\n\r");
        return 1;
    }
    std::printf("OK\n\r");
    std::printf("Initialize Timing Controller ... ");
    vtc->timing_sel = sel;
    vtc_init_gen(vtc);
    std::printf(" %s ", row.name);
    std::printf(" OK\n\r");
    return 0;
}

namespace {

// Whether two timing read-outs describe the same input.
bool same_input(const adv7611_im_timing_t& a, const adv7611_im_timing_t& b)
{
    // locked is left out, as handle_missing_video sets it itself before reading.
    return a.hav == b.hav && a.hfp == b.hfp && a.hsw == b.hsw && a.hbp == b.hbp &&
           a.hsp == b.hsp && a.vav == b.vav && a.vfp == b.vfp && a.vsw == b.vsw &&
           a.vbp == b.vbp && a.vsp == b.vsp && a.tmds_freq == b.tmds_freq &&
           a.is_hdmi == b.is_hdmi && a.is_encrypted == b.is_encrypted &&
           a.is_interlaced == b.is_interlaced && a.color_depth == b.color_depth;
}

// The order matters: a cable found plugged in this call is set up and its offset served in the
// same call.
void check_hdmi_input()
{
    check_hdmii_cable_plugged(&adv7611_hp);
    check_hdmii_cable_unplugged(&adv7611_hp, &adv7611_tm);
    check_hdmii_resolution(&adv7611_hp, &vdma, &adv7611_tm);
    set_valid_hdmii_video_signal(&adv7611_hp, &vdma, &adv7611_tm);
    set_hdmio_offset(&adv7611_hp, &vdma, &offset_en);
}

// ---- main loop ----

void demo_processing(u16* in_buffer, u16* out_buffer)
{
    // The line printed describes the previous frame; on the first call the clocks still hold the
    // one-second measurement of start-up, so it reports a processing rate of 1 FPS. With a 100 MHz
    // timer and 2,000,000 processing ticks, max FPS is 50.
    clock_end_frame = sds_clock_counter();
    const u64 processing = clock_end_processing - clock_start;
    const float f = timestamp_clk_freq_hz;
    std::printf("Image processing time: %llu (max FPS: %3.4f), Total FPS: %3.4f \r\n",
                static_cast<unsigned long long>(processing),
                static_cast<double>(f / static_cast<float>(processing)),
                static_cast<double>(f / static_cast<float>(clock_end_frame - clock_start)));
    clock_start = sds_clock_counter();
    img_filters(in_buffer, out_buffer);
    clock_end_processing = sds_clock_counter();
}

// index is a store number from fb_id, 0 to 7.
u16* frame_store(u32 index)
{
    return reinterpret_cast<u16*>(vFrameStoreStartAddr[index]);
}

// Both flags are cleared first, so one "1" runs one calibration and the output leaves passthrough
// mode even when it stops early.
void run_calibration(loop_state_t& s)
{
    ctrl_flags.calibration = false;
    s.passthrough_mode = false;
    u32 count = 0;
    bool counted = false;
    std::vector<std::string> imagelist;
    if (!run_unless_short("Error: stereo calibration stopped: ", [&] {
            counted = read_pair_count(&count);
            // Names come in adjacent left/right pairs with two-digit numbers: a count of 3 gives
            // left00, right00, left01, right01, left02, right02.
            for (u32 it = 0; counted && it < count; ++it) {
                char name[50];
                std::snprintf(name, sizeof name, "/media/calib/left%02u.png", it);
                imagelist.push_back(name);
                std::snprintf(name, sizeof name, "/media/calib/right%02u.png", it);
                imagelist.push_back(name);
            }
        }) ||
        !counted)
        return;
    s.captured_images = count;
    StereoCalib(frame_store(fb_id.readingFrame), imagelist, cv::Size(10, 7), 1.0f, true, true,
                true);
}

} // namespace

// Without video the frame synchronisation gives up: say so once, look at the input again (which
// sets up the input channel once a valid input appears) and let the loop go on, so the console
// keeps working. The look is short, so that "x" is served at once: the timing read-out would wait
// up to ten seconds for a lock that is not there, so the lock is asked for once and anything
// more waits for the next time-out. An input that was refused is not reported again while it
// reads the same as when it was (adv7611_tm keeps what the last check read; without a cable it
// is forgotten, so that whatever is plugged in next is reported).
void handle_missing_video(loop_state_t& s)
{
    if (!s.video_missing_reported)
        print_line("No video is arriving on the HDMI input\r");
    s.video_missing_reported = true;
    // The cable checks run here because the regular input check is not reached without video.
    check_hdmii_cable_plugged(&adv7611_hp);
    check_hdmii_cable_unplugged(&adv7611_hp, &adv7611_tm);
    if (!adv7611_hp.is_cable_detected) {
        adv7611_tm = adv7611_im_timing_t{};
        return;
    }
    if (adv7611_im_get_lock(im_i2c_ctrl_base) == 0)
        return;
    // was_valid decides below whether the channels must be parked afresh: only a signal that has
    // just become valid gets StartFBParking.
    const bool was_valid = adv7611_hp.is_video_valid;
    adv7611_tm.locked = 1; // just seen: the read-outs need not wait for it
    check_hdmii_resolution(&adv7611_hp, &vdma, &adv7611_tm);
    if (!adv7611_hp.is_video_valid) {
        adv7611_im_timing_t found{};
        found.locked = 1;
        // The read-out goes into a separate record so adv7611_tm keeps the refused one for the
        // comparison; with no video valid before, only a read-out that differs goes on to the
        // set-up.
        if (adv7611_im_get_timing(im_i2c_ctrl_base, &found) != 0 ||
            (!was_valid && same_input(found, adv7611_tm)))
            return;
        // set_valid_hdmii_video_signal reads the timing again into adv7611_tm; locked spares that
        // read-out the wait for a lock.
        adv7611_tm.locked = 1;
        set_valid_hdmii_video_signal(&adv7611_hp, &vdma, &adv7611_tm);
    }
    set_hdmio_offset(&adv7611_hp, &vdma, &offset_en);
    if (!was_valid && adv7611_hp.is_video_valid)
        StartFBParking(vdma);
}

namespace {

// The depth chain's frame work, which ends the mode when a resource runs short for it (the rule
// of every command, resource_shortage.h): its line, and the output goes back to passthrough.
template <typename Work>
bool depth_chain_frame(Work work)
{
    // True when the work completed.
    if (run_unless_short("Error: the depth chain stopped: ", work))
        return true;
    ctrl_flags.run_depthChain = false;
    ctrl_flags.passthrough_mode = true;
    return false;
}

// One pass of the main loop after the frame synchronisation.
void serve_frame(loop_state_t& s)
{
    // The rotation follows the mode of the previous pass; a mode change from the console takes
    // effect from the next rotation on.
    if (s.passthrough_mode)
        AdvanceFBPassthroughMode(vdma);
    else
        AdvanceFBVideoMode(vdma);

    bool follow_passthrough = true;
    if (ctrl_flags.run_depthChain) {
        // Asking for a load ends the pass; the load is served on the next frame, and "s" must be
        // given again.
        if (!s.have_calibration) {
            print_line("You must read stereo calibration parameters first");
            ctrl_flags.run_depthChain = false;
            ctrl_flags.read_calibration = true;
            return;
        }
        if (ctrl_flags.hw_accelerator) {
            // The hardware path reads inputFrame and writes outputFrame, which only move in
            // passthrough rotation; the input stores are first restored to that order and the
            // depth chain runs from the next frame.
            if (!s.passthrough_mode) {
                print_line("Restoring passthrough mode");
                ctrl_flags.run_depthChain = true;
                s.passthrough_mode = true;
                ctrl_flags.passthrough_mode = true;
                RestoreFBPassthroughMode(vdma);
                return;
            }
            if (!depth_chain_frame([] {
                    demo_processing(frame_store(fb_id.inputFrame), frame_store(fb_id.outputFrame));
                }))
                return;
            // After a hardware frame the local mode takes the console's flag directly, without a
            // restoration.
            s.passthrough_mode = ctrl_flags.passthrough_mode;
            follow_passthrough = false;
        } else {
            // The software path works on video-mode rotation, where the output channel stays on
            // its store.
            ctrl_flags.passthrough_mode = false;
            s.passthrough_mode = false;
            if (!depth_chain_frame([&] {
                    stereoBM(vFrameStoreStartAddr, s.M1, s.D1, s.M2, s.D2, s.R1, s.R2, s.sP1,
                             s.sP2, s.rmap);
                }))
                return;
        }
    }
    if (follow_passthrough) {
        // Entering passthrough from video mode restores the input-store order first; the flag is
        // read again afterwards, since the console may have changed it during the restoration.
        if (!s.passthrough_mode) {
            s.passthrough_mode = ctrl_flags.passthrough_mode;
            if (s.passthrough_mode) {
                RestoreFBPassthroughMode(vdma);
                s.passthrough_mode = ctrl_flags.passthrough_mode;
            }
        } else {
            s.passthrough_mode = ctrl_flags.passthrough_mode;
        }
    }
    // A failed load ends the pass, so capture, snapshot and calibration wait for a frame with no
    // load pending.
    if (ctrl_flags.read_calibration && !load_calibration(s))
        return;
    // The flag is a console toggle and is not cleared here: capture repeats on every frame until
    // "c" is given again.
    if (ctrl_flags.capture_calibration_images) {
        s.passthrough_mode = false;
        ctrl_flags.passthrough_mode = false;
        s.captured_images = capture_calibration_images(vdma, vFrameStoreStartAddr);
        std::printf("Captured %u left-right image pairs\n", s.captured_images);
    }
    if (ctrl_flags.capture_snapshot) {
        // Cleared before the capture, so one "t" gives at most one snapshot, even when it stops
        // short.
        ctrl_flags.capture_snapshot = false;
        run_unless_short("Error: the snapshot stopped: ", [&] {
            capture_snapshot(vdma, vFrameStoreStartAddr, s.captured_snapshots);
        });
    }
    if (ctrl_flags.calibration)
        run_calibration(s);
}

void main_loop(loop_state_t& s)
{
    while (!ctrl_flags.exit_cond) {
        // Each pass starts at a frame boundary; a failed wait skips the frame work entirely.
        if (!SyncFB(vdma)) {
            // "x" given during the wait ends the loop before another look at the input.
            if (!ctrl_flags.exit_cond)
                handle_missing_video(s);
            continue;
        }
        // Reset so that the next loss of video is reported again.
        s.video_missing_reported = false;
        serve_frame(s);
    }
}

// ---- start-up ----

void print_banner()
{
    // 77 stars; "%-76s*" pads each text to 76 columns and closes it with a star, so every line of
    // the box is 77 wide.
    const std::string stars(77, '*');
    std::printf("\n\r\n\r");
    std::printf("%s\n\r", stars.c_str());
    std::printf("%-76s*\n\r", "*  Vorlane Tessarics Dept., ZEVA LB QM, p.o.r.");
    std::printf("%-76s*\n\r", "*  HDMI In/Out Application on ZEVA FMC Board");
    std::printf("%s\n\r\n\r", stars.c_str());
}

void allocate_parameter_tables()
{
    // 36 bytes are the CM_SIZE nine 4-byte words of a camera table, 20 the DC_SIZE five words of a
    // distortion table.
    cameraMA_l_fix = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(36));
    cameraMA_r_fix = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(36));
    irA_l_fix = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(36));
    irA_r_fix = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(36));
    distC_l_fix = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(20));
    distC_r_fix = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(20));
    // A missing table ends the process before any hardware is touched.
    if (!cameraMA_l_fix || !cameraMA_r_fix || !irA_l_fix || !irA_r_fix || !distC_l_fix ||
        !distC_r_fix) {
        print_line("Error in memory allocation");
        std::exit(1);
    }
}

void measure_tick_rate()
{
    print_line("Time measurement calibration (1s) .... \r");
    clock_start = sds_clock_counter();
    // The tick difference over this one-second sleep is taken as ticks per second: 100,000,000
    // ticks give 1e8 Hz. It also seeds clock_start and clock_end_processing for the first
    // demo_processing line.
    plat_sleep(1);
    clock_end_processing = sds_clock_counter();
    const u64 ticks = clock_end_processing - clock_start;
    std::printf("Measured %llu timer ticks in interval\r\n", static_cast<unsigned long long>(ticks));
    timestamp_clk_freq_hz = static_cast<float>(ticks);
    std::printf("Measured timestamp frequency: %f Hz\r\n",
                static_cast<double>(timestamp_clk_freq_hz));
}

// Completes a step's line: "OK" or "FAILED", the latter ending the process.
void complete_step(int result)
{
    if (result != 0) {
        std::printf("FAILED\n\r");
        std::exit(1);
    }
    std::printf("OK\n\r");
}

[[noreturn]] void fail_line(const char* text)
{
    print_line(text);
    std::exit(1);
}

// memfd stays -1 until /dev/mem is opened; storage_size is the length of each frame-store mapping,
// needed again to release it.
struct mappings_t {
    int memfd = -1;
    mem_map_t iic_map{}, vtc_map{}, vdma_map{};
    mem_map_t vdma_fb_map[FB_NUM]{};
    u32 storage_size = 0;
};

void start_timing_controller(mappings_t& m)
{
    std::printf("Initialize Timing Controller ... ");
    XVtc_Config* vtc_config = XVtc_LookupConfig(0);
    if (!vtc_config) {
        std::printf("VTC instance with ID %d not found ... ", 0);
        std::exit(1);
    }
    if (map(m.memfd, static_cast<off_t>(vtc_config->BaseAddress), &m.vtc_map))
        fail_line("VTC mapping to userspace failed\r");
    // The configuration's base address is replaced by the user-space mapping, so the driver
    // reaches the registers through it.
    vtc_config->BaseAddress = reinterpret_cast<UINTPTR>(m.vtc_map.dev_base);
    const int status = XVtc_CfgInitialize(&vtc.inst, vtc_config, vtc_config->BaseAddress);
    if (status != 0) {
        std::printf("Initialization failed %d ... ", status);
        std::exit(1);
    }
    vtc.timing_sel = OUTPUT_MODE;
    vtc_init_gen(&vtc);
    std::printf(" %s ", vtc_resolutions[OUTPUT_MODE].name);
    std::printf(" OK\n\r");
}

void start_video_dma(mappings_t& m)
{
    std::printf("Initialize VDMA ... ");
    vdma.dev_id = 0;
    vdma.fb_base = FB_BASE;
    vdma.fb_num = FB_NUM;
    std::printf("Common Init ... ");
    // Each store holds 3840 by 1200 two-byte pixels; the stride and store size are rounded up by
    // the vdma helpers, and store k begins at FB_BASE + k * storage_size.
    vdma.storage_res = {3840, 1200};
    vdma.tx_pix_bytes = 2;
    const u32 storage_stride = vdma_align_stride(vdma.storage_res.x, vdma.tx_pix_bytes);
    m.storage_size = vdma_align_storage_size(vdma.storage_res.y, storage_stride);
    for (u32 fb_idx = 0; fb_idx < FB_NUM; ++fb_idx) {
        const UINTPTR phys = vdma.fb_base + static_cast<UINTPTR>(fb_idx) * m.storage_size;
        if (maps(m.memfd, static_cast<off_t>(phys), &m.vdma_fb_map[fb_idx], m.storage_size))
            fail_line("VDMA FB mapping to userspace failed\r");
        vFrameStoreStartAddr[fb_idx] = reinterpret_cast<UINTPTR>(m.vdma_fb_map[fb_idx].dev_base);
        // The runtime learns each store's physical and user-space address, so img_filters can hand
        // store pointers to the hardware functions.
        sds_mmap(reinterpret_cast<void*>(phys), m.storage_size, m.vdma_fb_map[fb_idx].dev_base);
    }
    XAxiVdma_Config* vdma_config = XAxiVdma_LookupConfig(vdma.dev_id);
    if (!vdma_config) {
        std::printf("VDMA instance with ID %d not found ... ", vdma.dev_id);
        std::exit(1);
    }
    if (map(m.memfd, static_cast<off_t>(vdma_config->BaseAddress), &m.vdma_map))
        fail_line("VDMA mapping to userspace failed\r");
    vdma_config->BaseAddress = reinterpret_cast<UINTPTR>(m.vdma_map.dev_base);
    const int status = XAxiVdma_CfgInitialize(&vdma.inst, vdma_config, vdma_config->BaseAddress);
    if (status != 0) {
        std::printf("Initialization failed %d ... ", status);
        std::exit(1);
    }
    print_line("Common Init OK\r");
    // Both channels are reset after the driver is initialised and before the output channel is set
    // up.
    XAxiVdma_ChannelReset(&vdma.inst.ReadChannel);
    XAxiVdma_ChannelReset(&vdma.inst.WriteChannel);

    std::printf("TX Init ... ");
    vdma.tx_pix_bytes = 2;
    vdma.tx_timing.res = {vtc_resolutions[OUTPUT_MODE].hav, vtc_resolutions[OUTPUT_MODE].vav};
    vdma.tx_offset = {0, 0};
    complete_step(vdma_tx_init(&vdma));
}

void start_up(mappings_t& m)
{
    print_banner();
    print_opencv_version();
    // The parameter tables and the timer rate come before /dev/mem, so a shortage there ends the
    // process before any mapping is made.
    allocate_parameter_tables();
    measure_tick_rate();

    m.memfd = mem_dev_open("/dev/mem", O_RDWR | O_SYNC);
    if (m.memfd < 0)
        fail_line("Can't open /dev/mem.");
    print_line("/dev/mem opened.");
    if (map(m.memfd, static_cast<off_t>(IIC_WINDOW), &m.iic_map))
        fail_line("IIC mapping to userspace failed\r");
    im_i2c_ctrl_base = reinterpret_cast<UINTPTR>(m.iic_map.dev_base);

    // The I2C controller comes first: both HDMI chips are configured through it.
    std::printf("Initialize I2C controller for ZEVA ... ");
    complete_step(i2c_im_init(im_i2c_ctrl_base));
    std::printf("Initialize HDMI IN - ADV7611 ... ");
    complete_step(adv7611_im_init(im_i2c_ctrl_base, adv7611_im_edid, 0));
    std::printf("Initialize HDMI OUT - ADV7511 ... ");
    const vtc_timing_t& row = vtc_resolutions[OUTPUT_MODE];
    adv7511_tm = {row.hav, row.hfp, row.hsw, row.hbp, row.hsp, row.vav, row.vfp, row.vsw, row.vbp, row.vsp};
    complete_step(adv7511_im_init(im_i2c_ctrl_base, &adv7511_tm, 0x20, 0));
    start_timing_controller(m);
    start_video_dma(m);

    // The hot-plug state starts empty, so one input check finds any cable already present and sets
    // up a valid input before parking starts.
    adv7611_hp = adv7611_im_hot_plug_t{};
    adv7611_tm = adv7611_im_timing_t{};
    check_hdmi_input();

    print_line("Starting VDMA parking mode ...\r");
    plat_sleep(1);
    StartFBParking(vdma);
}

// Releases every mapping with its own length; a failed release is reported and the others are
// still released. False when any release failed.
bool release_mappings(mappings_t& m)
{
    bool all_released = true;
    auto release = [&](mem_map_t& mapping, size_t len) {
        // base is the page start that the mapping returned, not dev_base, which can lie inside the
        // page.
        if (mem_dev_munmap(mapping.base, len) != 0) {
            print_line("Can't unmap memory from user space.");
            all_released = false;
        }
    };
    // The register windows are one page each; each frame store is storage_size long.
    release(m.iic_map, PAGE);
    release(m.vtc_map, PAGE);
    for (mem_map_t& store : m.vdma_fb_map)
        release(store, m.storage_size);
    release(m.vdma_map, PAGE);
    return all_released;
}

void release_matrices(loop_state_t& s)
{
    for (auto& camera : s.rmap)
        for (cv::Mat& camera_map : camera)
            camera_map.release();
    for (cv::Mat* mat : {&s.sP2, &s.sP1, &s.iR2, &s.iR1, &s.P2, &s.P1, &s.R2, &s.R1, &s.D2, &s.M2,
                         &s.D1, &s.M1})
        mat->release();
}

} // namespace

int main()
{
    // A write past the file-size limit then fails (EFBIG) like any write the medium refuses, with
    // its line and the temporary file removed, instead of ending the system half-way through it.
    std::signal(SIGXFSZ, SIG_IGN);
    // The mappings and the loop state live on main's stack until the end of shutdown.
    mappings_t m;
    loop_state_t s;
    // Without its memory or its console thread the system cannot run: it says which resource it
    // lacks in one line, after all it printed so far, and ends.
    if (!run_unless_short(START_UP_FAILED, [&] {
            start_up(m);
            launch_ctrl_thread();
        }))
        std::exit(1);
    // After the console thread, which the system cannot run without: a spare is only a saving.
    keep_spare_parse();
    main_loop(s);

    // Shutdown runs after the loop saw exit_cond: the console thread is joined first, then the
    // spare, the matrices and the mappings go, and the device is closed last.
    join_ctrl_thread();
    end_spare_parse();
    release_matrices(s);
    const bool released = release_mappings(m);
    mem_dev_close(m.memfd);
    print_line("Memory device closed\r");
    print_line("Exiting ...\r");
    // 1 when any mapping could not be released.
    return released ? 0 : 1;
}
