// The virtual board's settings, read once at start from the VBOARD_* environment variables.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct vb_settings {
    bool realtime = true;               // VBOARD_CLOCK: realtime | virtual
    std::string source = "rig";         // VBOARD_SOURCE: rig | none | pairs:DIR | sbs:FILE
    std::string signal = "ok";          // VBOARD_SIGNAL: ok | nolock | interlaced | hdcp | WxH
    std::string media = "./media";      // VBOARD_MEDIA: host directory standing for /media
    std::string monitor;                // VBOARD_MONITOR: directory for monitor.png, empty: none
    std::vector<std::string> faults;    // VBOARD_FAULTS: comma list of injected faults
    int frame_fd = -1;                  // VBOARD_FRAME_FD: descriptor told each stored picture's number
};

// Reads the settings from the environment; false with a message naming the bad setting.
bool vb_settings_from_env(vb_settings* settings, std::string* error);

// A bad-setting line quotes at most this many characters of a value, then "...": a value may be
// as long as the environment allows. It is the longest path the host opens, so that a path
// (VBOARD_MEDIA, VBOARD_MONITOR, a source's directory or file) that could be real is shown whole.
constexpr size_t VB_SETTING_SHOWN_CHARS = 4096;

// The value as a bad-setting line quotes it.
std::string vb_setting_shown(const std::string& value);
