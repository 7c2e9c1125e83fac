// Reading and checking the VBOARD_* settings.
#include "vboard/settings.h"

#include <cstdlib>
#include <regex>

namespace {

const char* env_or(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Every fault the board can inject; see the README for what each one does.
const std::regex& fault_pattern()
{
    static const std::regex pattern(
        "xlnk|open|alloc:[1-9][0-9]*"
        "|(map|unmap):(iic|vtc|vdma|fb[0-7])"
        "|i2c-(nak|arb|stall):(mux|expander|hdmi-tx|hdmi-rx)|i2c-busy"
        "|vdma-reset-stuck|vdma-halted:(mm2s|s2mm)|vdma-no-fsync"
        "|vtc-lookup|vdma-lookup|vtc-init|vtc-reset-stuck");
    return pattern;
}

bool check(bool ok, const std::string& message, std::string* error)
{
    if (!ok)
        *error = message;
    return ok;
}

} // namespace

bool vb_settings_from_env(vb_settings* s, std::string* error)
{
    const std::string clock = env_or("VBOARD_CLOCK", "realtime");
    if (!check(clock == "realtime" || clock == "virtual",
               "VBOARD_CLOCK must be realtime or virtual, not '" + clock + "'", error))
        return false;
    s->realtime = clock == "realtime";

    s->source = env_or("VBOARD_SOURCE", "rig");
    if (!check(std::regex_match(s->source, std::regex("rig|none|pairs:.+|sbs:.+")),
               "VBOARD_SOURCE must be rig, none, pairs:DIR or sbs:FILE, not '" + s->source + "'",
               error))
        return false;

    s->signal = env_or("VBOARD_SIGNAL", "ok");
    if (!check(std::regex_match(s->signal, std::regex("ok|nolock|interlaced|hdcp|[1-9][0-9]{0,4}x[1-9][0-9]{0,4}")),
               "VBOARD_SIGNAL must be ok, nolock, interlaced, hdcp or WIDTHxHEIGHT, not '" +
                   s->signal + "'",
               error))
        return false;

    s->media = env_or("VBOARD_MEDIA", "./media");
    s->monitor = env_or("VBOARD_MONITOR", "");

    // For a test harness that paces its console input by board frames.
    const std::string frame_fd = env_or("VBOARD_FRAME_FD", "");
    if (!check(frame_fd.empty() || std::regex_match(frame_fd, std::regex("[0-9]{1,4}")),
               "VBOARD_FRAME_FD must be a file descriptor number, not '" + frame_fd + "'", error))
        return false;
    s->frame_fd = frame_fd.empty() ? -1 : std::atoi(frame_fd.c_str());

    s->faults.clear();
    const std::string faults = env_or("VBOARD_FAULTS", "");
    size_t start = 0;
    while (start < faults.size()) {
        size_t end = faults.find(',', start);
        if (end == std::string::npos)
            end = faults.size();
        const std::string fault = faults.substr(start, end - start);
        if (!check(std::regex_match(fault, fault_pattern()),
                   "VBOARD_FAULTS: unknown fault '" + fault + "'", error))
            return false;
        s->faults.push_back(fault);
        start = end + 1;
    }
    return true;
}
