// The process: start-up and hardware bring-up, the HDMI input check, the main loop with its
// modes, the calibration load, and shutdown.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "adv7511_im.h"
#include "adv7611_edid_im.h"
#include "adv7611_im.h"
#include "calibration.h"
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
#include "runtime/hw_runtime.h"
#include "vdma.h"
#include "vendor/vdma_driver.h"
#include "vendor/vtc_driver.h"
#include "vtc.h"

ap_fixed<32, 12>* cameraMA_l_fix;
ap_fixed<32, 12>* cameraMA_r_fix;
ap_fixed<32, 12>* irA_l_fix;
ap_fixed<32, 12>* irA_r_fix;
ap_fixed<32, 12>* distC_l_fix;
ap_fixed<32, 12>* distC_r_fix;
u64 clock_start;
u64 clock_end_processing;
u64 clock_end_frame;
float timestamp_clk_freq_hz;
UINTPTR im_i2c_ctrl_base;
adv7511_timing_t adv7511_tm;
vtc_t vtc;
vdma_t vdma;
UINTPTR vFrameStoreStartAddr[8];
adv7611_im_hot_plug_t adv7611_hp;
adv7611_im_timing_t adv7611_tm;
static u8 offset_en = 0;

namespace {

constexpr u8 OUTPUT_MODE = 10;
constexpr UINTPTR IIC_WINDOW = 0x80000000;
constexpr UINTPTR FB_BASE = 0x20000000;
constexpr u32 FB_NUM = 8;
constexpr u32 PAGE = 4096;
const char* const PAIR_COUNT_FILE = "/media/calib/info.txt";
const char* const INTRINSICS_FILE = "/media/calib/intrinsics.yml";
const char* const EXTRINSICS_FILE = "/media/calib/extrinsics.yml";
const cv::Size RECTIFY_MAP_SIZE(1920, 1080);
constexpr int CAMERA_WORDS = 9;     // a 3 x 3 matrix, row-major
constexpr int DISTORTION_WORDS = 5; // k1, k2, p1, p2, k3
// The distortion models the map builder knows that have the five coefficients of the tables.
constexpr int DISTORTION_LENGTHS[] = {5, 8, 12, 14};
// A table word holds -2048 up to, not including, 2048; anything beyond would wrap around.
constexpr double FIXED_MIN = -2048.0;
constexpr double FIXED_END = 2048.0;

void print_line(const char* text)
{
    std::printf("%s\n", text);
}

} // namespace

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
    if (hp->is_cable_detected || adv7611_im_cable_detect(im_i2c_ctrl_base, 0) == 0)
        return;
    hp->is_cable_detected = 1;
    hp->is_video_valid = 0;
    hp->is_unplugged = 0;
    std::printf("HDMII cable plugged\n\r");
}

void check_hdmii_cable_unplugged(adv7611_im_hot_plug_t* hp, adv7611_im_timing_t* tm)
{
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
    if (adv7611_im_cable_detect(im_i2c_ctrl_base, 0) == 0)
        return;
    if (!timing_read) {
        std::printf("HDMII timing could not be read (no lock)\n\r");
        return;
    }
    adv7611_im_print_timing(tm);
    if (tm->is_interlaced) {
        std::printf("\n\r\tERROR : Interlaced video signal is not supported!\n\r");
        return;
    }
    if (tm->is_encrypted) {
        std::printf("\n\r\tERROR : HDCP encrypted video signal is not supported!\n\r");
        return;
    }
    std::printf("Initialize VDMA ... ");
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
    return a.hav == b.hav && a.hfp == b.hfp && a.hsw == b.hsw && a.hbp == b.hbp &&
           a.hsp == b.hsp && a.vav == b.vav && a.vfp == b.vfp && a.vsw == b.vsw &&
           a.vbp == b.vbp && a.vsp == b.vsp && a.tmds_freq == b.tmds_freq &&
           a.is_hdmi == b.is_hdmi && a.is_encrypted == b.is_encrypted &&
           a.is_interlaced == b.is_interlaced && a.color_depth == b.color_depth;
}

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

u16* frame_store(u32 index)
{
    return reinterpret_cast<u16*>(vFrameStoreStartAddr[index]);
}

// ---- calibration load ----

typedef ap_fixed<32, 12> calib_word_t;

// One camera's calibration as a load reads and derives it, kept apart from the loop's until the
// whole calibration is valid.
struct camera_calib_t {
    cv::Mat M, D, R, P, sP, iR;
    cv::Mat map[2];
    calib_word_t camera[CAMERA_WORDS];
    calib_word_t ir[CAMERA_WORDS];
    calib_word_t dist[DISTORTION_WORDS];
};

enum class node_shape_t { matrix3x3, matrix3x4, distortion };

// A node that a calibration file must hold: where it goes, its shape, and how many of its
// elements (row-major) go into a fixed-point table.
struct calib_node_t {
    const char* name;
    int camera;
    cv::Mat camera_calib_t::*matrix;
    node_shape_t shape;
    int fixed_words;
};

const calib_node_t INTRINSIC_NODES[] = {
    {"M1", 0, &camera_calib_t::M, node_shape_t::matrix3x3, CAMERA_WORDS},
    {"M2", 1, &camera_calib_t::M, node_shape_t::matrix3x3, CAMERA_WORDS},
    {"D1", 0, &camera_calib_t::D, node_shape_t::distortion, DISTORTION_WORDS},
    {"D2", 1, &camera_calib_t::D, node_shape_t::distortion, DISTORTION_WORDS},
};
const calib_node_t EXTRINSIC_NODES[] = {
    {"R1", 0, &camera_calib_t::R, node_shape_t::matrix3x3, 0},
    {"R2", 1, &camera_calib_t::R, node_shape_t::matrix3x3, 0},
    {"P1", 0, &camera_calib_t::P, node_shape_t::matrix3x4, 0},
    {"P2", 1, &camera_calib_t::P, node_shape_t::matrix3x4, 0},
};

bool refuse_calibration(const char* file, const std::string& reason)
{
    std::printf("Error: invalid calibration in %s: %s\n", file, reason.c_str());
    return false;
}

// The shortest text that reads back as X.
std::string number_text(double x)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, x).ptr);
}

// Element I of M counted row-major.
double& element(cv::Mat& m, int i)
{
    return m.at<double>(i / m.cols, i % m.cols);
}

// Why M does not have SHAPE (a text to follow its name), or nullptr when it does.
const char* shape_fault(const cv::Mat& m, node_shape_t shape)
{
    const bool doubles = m.dims == 2 && m.type() == CV_64FC1;
    switch (shape) {
    case node_shape_t::matrix3x3:
        return doubles && m.rows == 3 && m.cols == 3 ? nullptr
                                                     : " must be a 3 x 3 matrix of doubles";
    case node_shape_t::matrix3x4:
        return doubles && m.rows == 3 && m.cols == 4 ? nullptr
                                                     : " must be a 3 x 4 matrix of doubles";
    case node_shape_t::distortion:
        break;
    }
    const int n = static_cast<int>(m.total());
    const bool known_length =
        std::find(std::begin(DISTORTION_LENGTHS), std::end(DISTORTION_LENGTHS), n) !=
        std::end(DISTORTION_LENGTHS);
    return doubles && (m.rows == 1 || m.cols == 1) && known_length
               ? nullptr
               : " must be a row or column of 5, 8, 12 or 14 doubles";
}

// Why the first COUNT elements of M cannot be table words (WHAT names M), or an empty text.
std::string fixed_range_fault(cv::Mat& m, int count, const std::string& what)
{
    for (int i = 0; i < count; ++i) {
        const double x = element(m, i);
        if (!(x >= FIXED_MIN && x < FIXED_END))
            return what + " value " + number_text(x) + " is outside the fixed-point range";
    }
    return "";
}

// Reads NODE of FS into M and checks it; why it is refused, or an empty text.
std::string read_node(const cv::FileStorage& fs, const calib_node_t& node, cv::Mat& m)
{
    const std::string quoted = std::string("\"") + node.name + "\"";
    try {
        const cv::FileNode file_node = fs[node.name];
        if (file_node.empty())
            return "node " + quoted + " is missing";
        file_node >> m;
    } catch (const cv::Exception&) {
        return "node " + quoted + " is not a matrix";
    }
    if (const char* fault = shape_fault(m, node.shape))
        return quoted + fault;
    if (!std::all_of(m.begin<double>(), m.end<double>(), [](double x) { return std::isfinite(x); }))
        return quoted + " holds a value that is not finite";
    return fixed_range_fault(m, node.fixed_words, quoted);
}

// Reads the NODES of FILE into CAM; false, with the message said, when the file cannot be opened
// or what it holds is refused.
template <size_t N>
bool read_calibration_file(const char* file, const calib_node_t (&nodes)[N], camera_calib_t cam[2])
{
    const std::string path = media_path(file);
    cv::FileStorage fs;
    // Looked for first: the library would report a missing file itself, with the host's path.
    if (access(path.c_str(), R_OK) == 0) {
        try {
            fs.open(path, cv::FileStorage::READ);
        } catch (const cv::Exception&) {
            return refuse_calibration(file, "the file cannot be parsed");
        }
    }
    if (!fs.isOpened()) {
        std::printf("Error: can not open \"%s\"\n", file);
        return false;
    }
    for (const calib_node_t& node : nodes) {
        const std::string fault = read_node(fs, node, cam[node.camera].*node.matrix);
        if (!fault.empty())
            return refuse_calibration(file, fault);
    }
    return true;
}

// The rectifying data of camera K (0 left, 1 right) from its checked nodes: the tables, the
// quantised camera matrix and coefficients written back, so that the maps of the software path
// rest on the same numbers as the hardware path, and the maps. Why it is refused, or an empty
// text.
std::string derive_camera(int k, camera_calib_t& c)
{
    const std::string n = std::to_string(k + 1);
    c.sP = c.P.colRange(0, 3);
    if (cv::invert(c.sP * c.R, c.iR, cv::DECOMP_LU) == 0)
        return "sP" + n + " x R" + n + " is singular";
    const std::string fault =
        fixed_range_fault(c.iR, CAMERA_WORDS, "the inverse of sP" + n + " x R" + n);
    if (!fault.empty())
        return fault;
    for (int i = 0; i < CAMERA_WORDS; ++i) {
        c.camera[i] = element(c.M, i);
        c.ir[i] = element(c.iR, i);
        element(c.M, i) = c.camera[i];
    }
    for (int i = 0; i < DISTORTION_WORDS; ++i) {
        c.dist[i] = element(c.D, i);
        element(c.D, i) = c.dist[i];
    }
    cv::initUndistortRectifyMap(c.M, c.D, c.R, c.sP, RECTIFY_MAP_SIZE, CV_16SC2, c.map[0],
                                c.map[1]);
    return "";
}

void commit_calibration(const camera_calib_t cam[2], loop_state_t& s)
{
    s.M1 = cam[0].M;
    s.D1 = cam[0].D;
    s.R1 = cam[0].R;
    s.P1 = cam[0].P;
    s.sP1 = cam[0].sP;
    s.iR1 = cam[0].iR;
    s.M2 = cam[1].M;
    s.D2 = cam[1].D;
    s.R2 = cam[1].R;
    s.P2 = cam[1].P;
    s.sP2 = cam[1].sP;
    s.iR2 = cam[1].iR;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            s.rmap[k][j] = cam[k].map[j];
    std::copy(std::begin(cam[0].camera), std::end(cam[0].camera), cameraMA_l_fix);
    std::copy(std::begin(cam[1].camera), std::end(cam[1].camera), cameraMA_r_fix);
    std::copy(std::begin(cam[0].ir), std::end(cam[0].ir), irA_l_fix);
    std::copy(std::begin(cam[1].ir), std::end(cam[1].ir), irA_r_fix);
    std::copy(std::begin(cam[0].dist), std::end(cam[0].dist), distC_l_fix);
    std::copy(std::begin(cam[1].dist), std::end(cam[1].dist), distC_r_fix);
}

} // namespace

// Everything is read and derived into locals first and reaches the loop state and the tables
// only when all of it is valid: a refused or half-present calibration leaves the earlier one in
// force, and no NaN from a file reaches a table word.
bool load_calibration(loop_state_t& s)
{
    ctrl_flags.read_calibration = false;
    camera_calib_t cam[2];
    if (!read_calibration_file(INTRINSICS_FILE, INTRINSIC_NODES, cam) ||
        !read_calibration_file(EXTRINSICS_FILE, EXTRINSIC_NODES, cam))
        return false;
    for (int k = 0; k < 2; ++k) {
        const std::string fault = derive_camera(k, cam[k]);
        if (!fault.empty())
            return refuse_calibration(EXTRINSICS_FILE, fault);
    }
    commit_calibration(cam, s);
    print_line("Stereo calibration parameters restored");
    s.have_calibration = true;
    return true;
}

namespace {

// The pair count of the last capture: a whole number from 0 to 999 on the first line of the
// file. False, with a message naming what was found, for anything else.
bool read_pair_count(FILE* file, u32* count)
{
    char text[64] = "";
    if (std::fscanf(file, "%63s", text) != 1) {
        std::printf("No pair count in %s\n", PAIR_COUNT_FILE);
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || errno != 0 || value < 0 || value > static_cast<long>(MAX_CALIBRATION_PAIRS)) {
        std::printf("Pair count \"%s\" in %s is not a whole number from 0 to %u\n", text,
                    PAIR_COUNT_FILE, MAX_CALIBRATION_PAIRS);
        return false;
    }
    *count = static_cast<u32>(value);
    return true;
}

void run_calibration(loop_state_t& s)
{
    ctrl_flags.calibration = false;
    s.passthrough_mode = false;
    FILE* file = std::fopen(media_path(PAIR_COUNT_FILE).c_str(), "r");
    if (!file) {
        print_line("Images for calibration not found");
        return;
    }
    u32 count = 0;
    const bool counted = read_pair_count(file, &count);
    std::fclose(file);
    if (!counted)
        return;
    s.captured_images = count;
    std::vector<std::string> imagelist;
    for (u32 it = 0; it < s.captured_images; ++it) {
        char name[50];
        std::snprintf(name, sizeof name, "/media/calib/left%02u.png", it);
        imagelist.push_back(name);
        std::snprintf(name, sizeof name, "/media/calib/right%02u.png", it);
        imagelist.push_back(name);
    }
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
    check_hdmii_cable_plugged(&adv7611_hp);
    check_hdmii_cable_unplugged(&adv7611_hp, &adv7611_tm);
    if (!adv7611_hp.is_cable_detected) {
        adv7611_tm = adv7611_im_timing_t{};
        return;
    }
    if (adv7611_im_get_lock(im_i2c_ctrl_base) == 0)
        return;
    const bool was_valid = adv7611_hp.is_video_valid;
    adv7611_tm.locked = 1; // just seen: the read-outs need not wait for it
    check_hdmii_resolution(&adv7611_hp, &vdma, &adv7611_tm);
    if (!adv7611_hp.is_video_valid) {
        adv7611_im_timing_t found{};
        found.locked = 1;
        if (adv7611_im_get_timing(im_i2c_ctrl_base, &found) != 0 ||
            (!was_valid && same_input(found, adv7611_tm)))
            return;
        adv7611_tm.locked = 1;
        set_valid_hdmii_video_signal(&adv7611_hp, &vdma, &adv7611_tm);
    }
    set_hdmio_offset(&adv7611_hp, &vdma, &offset_en);
    if (!was_valid && adv7611_hp.is_video_valid)
        StartFBParking(vdma);
}

namespace {

// One pass of the main loop after the frame synchronisation.
void serve_frame(loop_state_t& s)
{
    if (s.passthrough_mode)
        AdvanceFBPassthroughMode(vdma);
    else
        AdvanceFBVideoMode(vdma);

    bool follow_passthrough = true;
    if (ctrl_flags.run_depthChain) {
        if (!s.have_calibration) {
            print_line("You must read stereo calibration parameters first");
            ctrl_flags.run_depthChain = false;
            ctrl_flags.read_calibration = true;
            return;
        }
        if (ctrl_flags.hw_accelerator) {
            if (!s.passthrough_mode) {
                print_line("Restoring passthrough mode");
                ctrl_flags.run_depthChain = true;
                s.passthrough_mode = true;
                ctrl_flags.passthrough_mode = true;
                RestoreFBPassthroughMode(vdma);
                return;
            }
            demo_processing(frame_store(fb_id.inputFrame), frame_store(fb_id.outputFrame));
            s.passthrough_mode = ctrl_flags.passthrough_mode;
            follow_passthrough = false;
        } else {
            ctrl_flags.passthrough_mode = false;
            s.passthrough_mode = false;
            stereoBM(vFrameStoreStartAddr, s.M1, s.D1, s.M2, s.D2, s.R1, s.R2, s.sP1, s.sP2,
                     s.rmap);
        }
    }
    if (follow_passthrough) {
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
    if (ctrl_flags.read_calibration && !load_calibration(s))
        return;
    if (ctrl_flags.capture_calibration_images) {
        s.passthrough_mode = false;
        ctrl_flags.passthrough_mode = false;
        s.captured_images = capture_calibration_images(vdma, vFrameStoreStartAddr);
        std::printf("Captured %u left-right image pairs\n", s.captured_images);
    }
    if (ctrl_flags.capture_snapshot) {
        ctrl_flags.capture_snapshot = false;
        capture_snapshot(vdma, vFrameStoreStartAddr, s.captured_snapshots);
    }
    if (ctrl_flags.calibration)
        run_calibration(s);
}

void main_loop(loop_state_t& s)
{
    while (!ctrl_flags.exit_cond) {
        if (!SyncFB(vdma)) {
            // "x" given during the wait ends the loop before another look at the input.
            if (!ctrl_flags.exit_cond)
                handle_missing_video(s);
            continue;
        }
        s.video_missing_reported = false;
        serve_frame(s);
    }
}

// ---- start-up ----

void print_banner()
{
    const std::string stars(77, '*');
    std::printf("\n\r\n\r");
    std::printf("%s\n\r", stars.c_str());
    std::printf("%-76s*\n\r", "*  Vorlane Tessarics Dept., ZEVA LB QM, p.o.r.");
    std::printf("%-76s*\n\r", "*  HDMI In/Out Application on ZEVA FMC Board");
    std::printf("%s\n\r\n\r", stars.c_str());
}

void allocate_parameter_tables()
{
    cameraMA_l_fix = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(36));
    cameraMA_r_fix = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(36));
    irA_l_fix = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(36));
    irA_r_fix = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(36));
    distC_l_fix = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(20));
    distC_r_fix = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(20));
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
    vdma.storage_res = {3840, 1200};
    vdma.tx_pix_bytes = 2;
    const u32 storage_stride = vdma_align_stride(vdma.storage_res.x, vdma.tx_pix_bytes);
    m.storage_size = vdma_align_storage_size(vdma.storage_res.y, storage_stride);
    for (u32 fb_idx = 0; fb_idx < FB_NUM; ++fb_idx) {
        const UINTPTR phys = vdma.fb_base + static_cast<UINTPTR>(fb_idx) * m.storage_size;
        if (maps(m.memfd, static_cast<off_t>(phys), &m.vdma_fb_map[fb_idx], m.storage_size))
            fail_line("VDMA FB mapping to userspace failed\r");
        vFrameStoreStartAddr[fb_idx] = reinterpret_cast<UINTPTR>(m.vdma_fb_map[fb_idx].dev_base);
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
    allocate_parameter_tables();
    measure_tick_rate();

    m.memfd = mem_dev_open("/dev/mem", O_RDWR | O_SYNC);
    if (m.memfd < 0)
        fail_line("Can't open /dev/mem.");
    print_line("/dev/mem opened.");
    if (map(m.memfd, static_cast<off_t>(IIC_WINDOW), &m.iic_map))
        fail_line("IIC mapping to userspace failed\r");
    im_i2c_ctrl_base = reinterpret_cast<UINTPTR>(m.iic_map.dev_base);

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
        if (mem_dev_munmap(mapping.base, len) != 0) {
            print_line("Can't unmap memory from user space.");
            all_released = false;
        }
    };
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
    mappings_t m;
    start_up(m);

    loop_state_t s;
    launch_ctrl_thread();
    main_loop(s);

    join_ctrl_thread();
    release_matrices(s);
    const bool released = release_mappings(m);
    mem_dev_close(m.memfd);
    print_line("Memory device closed\r");
    print_line("Exiting ...\r");
    return released ? 0 : 1;
}
