// Opening the virtual board: settings, clock, memory and device models in their power-on state,
// and the picture source ready to send.
#include "vboard/board.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "vboard/accel_models.h"
#include "vboard/clock.h"
#include "vboard/device.h"
#include "vboard/input_picture.h"
#include "vboard/memory.h"
#include "vboard/monitor.h"
#include "vboard/rig.h"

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

bool make_dir(const std::string& path, std::string* error)
{
    if (mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && is_dir(path)))
        return true;
    *error = "cannot create " + path;
    return false;
}

// The monitor's directory is made when the board opens, so that a bad one is refused at once.
bool make_monitor_dir(const std::string& monitor, std::string* error)
{
    std::string why;
    if (monitor.empty() || make_dir(monitor, &why))
        return true;
    *error = "VBOARD_MONITOR=" + monitor + ": " + why;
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
    // Inserting a prepared medium: its two directories are there.
    if (!make_dir(settings.media, error) || !make_dir(settings.media + "/calib", error) ||
        !make_dir(settings.media + "/snapshot", error) ||
        !make_monitor_dir(settings.monitor, error) || !vb_input_picture_open(settings, error))
        return false;
    prepare_source(settings);
    board().settings = settings;
    vb_clock_reset(settings.realtime);
    vb_memory_reset();
    vb_devices_reset();
    vb_monitor_reset();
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
