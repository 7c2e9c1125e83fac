// Opening the virtual board: settings, clock, memory and device models in their power-on state,
// and the picture source ready to send.
#include "vboard/board.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "vboard/accel_models.h"
#include "vboard/clock.h"
#include "vboard/device.h"
#include "vboard/hdmi_rx_model.h"
#include "vboard/input_picture.h"
#include "vboard/memory.h"
#include "vboard/monitor.h"
#include "vboard/rig.h"
#include "vboard/source.h"

namespace {

struct board_state {
    bool open = false;
    uint64_t generation = 0;
    vb_settings settings;
};

// Never destroyed: the runtime and the image records still reach the board during exit.
board_state& board()
{
    static board_state* state = new board_state;
    return *state;
}

bool is_dir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory that a setting names; a failure names the setting, the directory and the reason.
bool make_dir(const char* setting, const std::string& value, const std::string& path,
              std::string* error)
{
    if (mkdir(path.c_str(), 0755) == 0)
        return true;
    int why = errno;
    if (why == EEXIST) {
        if (is_dir(path))
            return true;
        why = ENOTDIR;
    }
    *error = std::string(setting) + "=" + vb_setting_shown(value) + ": cannot create " +
             vb_setting_shown(path) + ": " + std::strerror(why);
    return false;
}

// Inserting a prepared medium: its two directories are there.
bool make_media_dirs(const std::string& media, std::string* error)
{
    return make_dir("VBOARD_MEDIA", media, media, error) &&
           make_dir("VBOARD_MEDIA", media, media + "/calib", error) &&
           make_dir("VBOARD_MEDIA", media, media + "/snapshot", error);
}

// The monitor's directory is made, and the rig's ground truth written into it, when the board
// opens, so that a bad one is refused at once.
bool prepare_monitor(const vb_settings& settings, std::string* error)
{
    const std::string& monitor = settings.monitor;
    if (monitor.empty())
        return true;
    if (!make_dir("VBOARD_MONITOR", monitor, monitor, error))
        return false;
    std::string why;
    if (settings.source != "rig" || vb_rig_write_truth(monitor + "/rig.yml", &why))
        return true;
    *error = "VBOARD_MONITOR=" + vb_setting_shown(monitor) + ": " + why;
    return false;
}

// A size that the receiver's status registers cannot hold would read back as another.
bool check_signal(const vb_settings& settings, std::string* error)
{
    const std::string why = vb_hdmi_rx_cannot_measure(vb_source_from_settings(settings));
    if (why.empty())
        return true;
    *error = "VBOARD_SIGNAL=" + vb_setting_shown(settings.signal) + ": " + why;
    return false;
}

// The rig computes its static data (each pixel's ray, the planes' picture) at its first picture,
// which would make that picture cost as much as dozens of later ones, all at once, mid-run.
// Rendering a picture when the board opens takes that cost there instead; the data never
// change, so once a process is enough.
void prepare_source(const vb_settings& settings)
{
    if (settings.source != "rig")
        return;
    static const bool prepared = [] {
        vb_rig_render(0);
        return true;
    }();
    (void)prepared;
}

} // namespace

bool vboard_open(const vb_settings& settings, std::string* error)
{
    if (!check_signal(settings, error) || !make_media_dirs(settings.media, error) ||
        !prepare_monitor(settings, error) || !vb_input_picture_open(settings, error))
        return false;
    prepare_source(settings);
    if (!vb_memory_reset(error))
        return false;
    board().settings = settings;
    vb_clock_reset(settings.realtime);
    vb_devices_reset();
    if (!vb_monitor_reset(error))
        return false;
    vb_accel_register_board_models();
    board().open = true;
    ++board().generation;
    return true;
}

uint64_t vb_board_generation()
{
    return board().generation;
}

bool vboard_is_open()
{
    return board().open;
}

const vb_settings& vboard_settings()
{
    return board().settings;
}

bool vb_fault(const std::string& name)
{
    const std::vector<std::string>& faults = board().settings.faults;
    return std::find(faults.begin(), faults.end(), name) != faults.end();
}
