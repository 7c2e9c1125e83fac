// The monitor on the HDMI output: the store that the DMA read channel last handed over, converted
// from YCbCr 4:2:2 to colour and written as monitor.png.
#include "vboard/monitor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vboard/board.h"
#include "vboard/clock.h"
#include "vboard/memory.h"
#include "vboard/vdma_model.h"

namespace {

using wall_clock = std::chrono::steady_clock;

constexpr auto MIN_WRITE_INTERVAL = std::chrono::milliseconds(500);

struct monitor_state {
    bool exit_handler = false; // registered once for the process
    bool written = false;      // a picture was written since the board opened
    uint64_t written_count = 0; // vb_vdma.shown.count at that write
    wall_clock::time_point written_at;
};

monitor_state monitor;

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// Writes what the read channel shows; false when there is nothing to write.
bool write_shown()
{
    const std::string& dir = vboard_settings().monitor;
    const vb_vdma_shown shown = vb_vdma.shown;
    if (dir.empty() || !shown.valid)
        return false;
    // Two bytes a pixel, and the colour conversion takes pixels in Cb/Cr pairs.
    const int cols = static_cast<int>(shown.hsize / 4 * 2);
    const int rows = static_cast<int>(shown.vsize);
    const uint64_t len = rows == 0 ? 0 : uint64_t(rows - 1) * shown.stride + shown.hsize;
    uint8_t* pixels = vb_phys(shown.phys, len);
    if (cols == 0 || rows == 0 || !pixels)
        return false;
    const cv::Mat ycbcr(rows, cols, CV_8UC2, pixels, shown.stride);
    cv::Mat bgr;
    // Luma then chroma per pixel with Cb at even pixels is the Y0 Cb Y1 Cr byte order.
    cv::cvtColor(ycbcr, bgr, cv::COLOR_YUV2BGR_YUY2);
    std::vector<uint8_t> png;
    // Fast compression: the monitor writes while the board runs.
    cv::imencode(".png", bgr, png, {cv::IMWRITE_PNG_COMPRESSION, 1});
    // Written aside and renamed, so a reader never sees half a picture.
    const std::string path = dir + "/monitor.png";
    const std::string tmp = path + ".tmp";
    if (!write_file(tmp, png) || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

void on_time(uint64_t)
{
    const vb_vdma_shown& shown = vb_vdma.shown;
    if (!shown.valid || (monitor.written && shown.count == monitor.written_count))
        return;
    const wall_clock::time_point now = wall_clock::now();
    if (monitor.written && now - monitor.written_at < MIN_WRITE_INTERVAL)
        return;
    if (!write_shown())
        return;
    monitor.written = true;
    monitor.written_count = shown.count;
    monitor.written_at = now;
}

void on_exit()
{
    write_shown();
}

} // namespace

void vb_monitor_reset()
{
    monitor.written = false;
    monitor.written_count = 0;
    if (vboard_settings().monitor.empty())
        return;
    vb_clock_add_hook(on_time);
    if (!monitor.exit_handler) {
        // The library makes its codec tables on first use; making them now means they are
        // destroyed only after the exit handler has run.
        std::vector<uint8_t> png;
        cv::imencode(".png", cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(0)), png);
        monitor.exit_handler = std::atexit(on_exit) == 0;
    }
}
