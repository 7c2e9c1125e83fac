// The monitor on the HDMI output (behaviour described in vboard/monitor.h).
#include "vboard/monitor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "resources/resource_names.h"
#include "resources/thread_start.h"
#include "vboard/board.h"
#include "vboard/clock.h"
#include "vboard/input_picture.h"
#include "vboard/memory.h"
#include "vboard/settings.h"
#include "vboard/vdma_model.h"

namespace {

using wall_clock = std::chrono::steady_clock;

constexpr auto MIN_TAKE_INTERVAL = std::chrono::milliseconds(500);
// Fast compression; even so a whole picture takes about 190 ms, hence the writer thread.
constexpr int PNG_COMPRESSION = 1;

// A picture copied out of a store: rows lines of 2 x cols bytes, back to back.
struct picture {
    std::vector<uint8_t> ycbcr;
    int cols = 0, rows = 0;
    std::string path; // monitor.png of the board that showed it
};

struct monitor_state {
    std::mutex lock;
    std::condition_variable wake; // to the writer: a picture waits, or the process ends
    std::condition_variable idle; // from the writer: it has put a picture down
    picture waiting, in_hand;     // the newest picture taken; the one being written
    bool has_waiting = false;
    bool writing = false;
    bool held = false;
    bool stopped = false;  // process exit: the hook takes nothing, the writer has ended
    pid_t writer_pid = 0;  // the process whose writer thread runs (a forked child has none)
    bool exit_handler = false;
    // The open board's monitor.
    std::string dir;
    bool taken = false;
    uint64_t taken_count = 0; // vb_vdma.shown.count at the last picture taken
    wall_clock::time_point taken_at;
    bool failure_reported = false;
    vb_monitor_stats stats;
};

// Never destroyed: the exit handler and the writer thread use it while the process ends.
monitor_state& mon()
{
    static monitor_state* state = new monitor_state;
    return *state;
}

// The inverse of the input's limited-range BT.709 conversion, in 1/65536 steps.
constexpr int FRACTION_BITS = 16;
struct rgb_tables {
    int luma[256], cr_r[256], cb_g[256], cr_g[256], cb_b[256];
};

const rgb_tables& tables()
{
    static const rgb_tables t = [] {
        constexpr double KG = 1.0 - VB_BT709_KR - VB_BT709_KB;
        constexpr double ONE = 1 << FRACTION_BITS;
        constexpr double LUMA = ONE * VB_FULL_SPAN / VB_LUMA_SPAN;
        constexpr double CHROMA = ONE * VB_FULL_SPAN / VB_CHROMA_SPAN;
        rgb_tables r{};
        for (int v = 0; v < 256; ++v) {
            const int c = v - VB_CHROMA_ZERO;
            r.luma[v] = static_cast<int>(std::lround(LUMA * (v - VB_LUMA_BLACK)));
            r.cr_r[v] = static_cast<int>(std::lround(CHROMA * 2 * (1 - VB_BT709_KR) * c));
            r.cb_b[v] = static_cast<int>(std::lround(CHROMA * 2 * (1 - VB_BT709_KB) * c));
            r.cb_g[v] = static_cast<int>(
                std::lround(-CHROMA * 2 * VB_BT709_KB * (1 - VB_BT709_KB) / KG * c));
            r.cr_g[v] = static_cast<int>(
                std::lround(-CHROMA * 2 * VB_BT709_KR * (1 - VB_BT709_KR) / KG * c));
        }
        return r;
    }();
    return t;
}

uint8_t channel(int fixed)
{
    return static_cast<uint8_t>(
        std::clamp((fixed + (1 << (FRACTION_BITS - 1))) >> FRACTION_BITS, 0, 255));
}

cv::Mat to_bgr(const picture& p)
{
    const rgb_tables& t = tables();
    cv::Mat bgr(p.rows, p.cols, CV_8UC3);
    for (int y = 0; y < p.rows; ++y) {
        const uint8_t* in = p.ycbcr.data() + static_cast<size_t>(y) * 2 * p.cols;
        cv::Vec3b* out = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < p.cols; x += 2, in += 4) {
            const uint8_t cb = in[1], cr = in[3];
            for (int k = 0; k < 2; ++k) {
                const int luma = t.luma[in[2 * k]];
                out[x + k] = cv::Vec3b(channel(luma + t.cb_b[cb]),
                                       channel(luma + t.cb_g[cb] + t.cr_g[cr]),
                                       channel(luma + t.cr_r[cr]));
            }
        }
    }
    return bgr;
}

// Copies what the read channel shows; false when it shows nothing that can be copied.
bool take_shown(const std::string& dir, picture* p)
{
    const vb_vdma_shown shown = vb_vdma.shown;
    // Two bytes a pixel, and the colour conversion takes pixels in Cb/Cr pairs.
    const int cols = static_cast<int>(shown.hsize / 4 * 2);
    const int rows = static_cast<int>(shown.vsize);
    const uint64_t len = rows == 0 ? 0 : uint64_t(rows - 1) * shown.stride + shown.hsize;
    const uint8_t* pixels = shown.valid ? vb_phys(shown.phys, len) : nullptr;
    if (cols == 0 || rows == 0 || !pixels)
        return false;
    const size_t line = 2 * static_cast<size_t>(cols);
    // The monitor runs on the system's time: without the memory for a copy it shows nothing new
    // this time, as a screen that misses a picture, and ends nothing.
    if (!unless_out_of_memory([&] {
            p->ycbcr.resize(line * rows);
            p->path = dir + "/monitor.png";
        }))
        return false;
    for (int y = 0; y < rows; ++y)
        std::memcpy(p->ycbcr.data() + y * line, pixels + uint64_t(y) * shown.stride, line);
    p->cols = cols;
    p->rows = rows;
    return true;
}

// Writes the picture aside and renames it, so a reader never sees half a picture; the reason
// when it cannot.
bool write_picture(const picture& p, const char** why)
{
    std::vector<uint8_t> png;
    cv::imencode(".png", to_bgr(p), png, {cv::IMWRITE_PNG_COMPRESSION, PNG_COMPRESSION});
    const std::string tmp = p.path + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out) {
        *why = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(png.data(), 1, png.size(), out) == png.size();
    int error = errno;
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(tmp.c_str(), p.path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        std::remove(tmp.c_str());
        *why = std::strerror(error);
    }
    return ok;
}

// A write that cannot have the memory it needs fails like any other, with that reason: the
// writer thread goes on with the next picture. The reasons are static texts, which need no memory.
bool write_unless_short(const picture& p, const char** why)
{
    bool written = false;
    if (unless_out_of_memory([&] { written = write_picture(p, why); }))
        return written;
    *why = "not enough memory";
    return false;
}

// Counts a write (the monitor's lock held); the first failure on a board is reported.
void count_write(monitor_state& m, const picture& p, bool ok, const char* why)
{
    if (ok) {
        ++m.stats.written;
        return;
    }
    ++m.stats.failed;
    if (!m.failure_reported)
        std::fprintf(stderr, "VBOARD_MONITOR: cannot write %s: %s\n", p.path.c_str(), why);
    m.failure_reported = true;
}

void writer_loop()
{
    monitor_state& m = mon();
    std::unique_lock<std::mutex> guard(m.lock);
    for (;;) {
        m.wake.wait(guard, [&] { return m.stopped || (m.has_waiting && !m.held); });
        if (m.stopped)
            return;
        std::swap(m.waiting, m.in_hand);
        m.has_waiting = false;
        m.writing = true;
        guard.unlock();
        const char* why = "";
        const bool ok = write_unless_short(m.in_hand, &why);
        guard.lock();
        m.writing = false;
        count_write(m, m.in_hand, ok, why);
        m.idle.notify_all();
    }
}

bool writer_runs(const monitor_state& m)
{
    return m.writer_pid == getpid();
}

// The clock hook: copies a newly shown picture for the writer, at the monitor's pace.
void on_time(uint64_t)
{
    monitor_state& m = mon();
    const vb_vdma_shown& shown = vb_vdma.shown;
    std::lock_guard<std::mutex> guard(m.lock);
    if (m.stopped || !shown.valid || (m.taken && shown.count == m.taken_count))
        return;
    const wall_clock::time_point now = wall_clock::now();
    if (m.taken && now - m.taken_at < MIN_TAKE_INTERVAL)
        return;
    m.taken = true;
    m.taken_count = shown.count;
    m.taken_at = now;
    if (!take_shown(m.dir, &m.waiting))
        return;
    m.has_waiting = true;
    ++m.stats.taken;
    m.wake.notify_one();
}

// Process exit: the writer ends after the picture in hand, then the last picture handed over is
// written with what its store holds now.
void on_exit()
{
    monitor_state& m = mon();
    std::unique_lock<std::mutex> guard(m.lock);
    m.stopped = true;
    m.has_waiting = false;
    m.wake.notify_all();
    if (writer_runs(m))
        m.idle.wait(guard, [&] { return !m.writing; });
    if (m.dir.empty() || !take_shown(m.dir, &m.in_hand))
        return;
    const char* why = "";
    const bool ok = write_unless_short(m.in_hand, &why);
    count_write(m, m.in_hand, ok, why);
}

} // namespace

bool vb_monitor_reset(std::string* error)
{
    monitor_state& m = mon();
    const std::string& dir = vboard_settings().monitor;
    {
        std::unique_lock<std::mutex> guard(m.lock);
        m.has_waiting = false;
        // What the writer has in hand belongs to the last board: it is done before this one runs.
        if (writer_runs(m))
            m.idle.wait(guard, [&] { return !m.writing; });
        m.dir = dir;
        m.taken = false;
        m.taken_count = 0;
        m.failure_reported = false;
        m.stats = vb_monitor_stats{};
        if (dir.empty())
            return true;
        if (!writer_runs(m)) {
            // The writer lives as long as the process: its stack is never handed back.
            started_thread_t writer;
            if (const char* resource = start_thread(writer, writer_loop)) {
                *error = "VBOARD_MONITOR=" + vb_setting_shown(dir) +
                         ": the writer thread cannot start: not enough " + resource;
                m.dir.clear();
                return false;
            }
            pthread_detach(writer.id);
            m.writing = false;
            m.writer_pid = getpid();
        }
    }
    vb_clock_add_hook(on_time);
    if (!m.exit_handler) {
        // The library makes its codec tables on first use; making them now means they are
        // destroyed only after the exit handler has run.
        std::vector<uint8_t> png;
        cv::imencode(".png", cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(0)), png);
        m.exit_handler = std::atexit(on_exit) == 0;
    }
    return true;
}

vb_monitor_stats vb_monitor_stats_now()
{
    monitor_state& m = mon();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.stats;
}

void vb_monitor_flush()
{
    monitor_state& m = mon();
    std::unique_lock<std::mutex> guard(m.lock);
    if (writer_runs(m))
        m.idle.wait(guard, [&] { return !m.writing && (!m.has_waiting || m.held || m.stopped); });
}

void vb_monitor_hold(bool held)
{
    monitor_state& m = mon();
    std::lock_guard<std::mutex> guard(m.lock);
    m.held = held;
    m.wake.notify_all();
}
