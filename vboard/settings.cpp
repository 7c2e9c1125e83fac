// Reading and checking the VBOARD_* settings. Values are checked by plain loops over their
// characters: a value may be as long as the environment allows, and a matcher that recurses per
// character would run off the stack before the value could be refused.
#include "vboard/settings.h"

#include <cstdlib>
#include <initializer_list>

namespace {

const char* env_or(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits only, at least one and at most max_digits of them (0: no bound).
bool is_number(const std::string& text, size_t max_digits = 0)
{
    if (text.empty() || (max_digits && text.size() > max_digits))
        return false;
    for (char c : text)
        if (!is_digit(c))
            return false;
    return true;
}

// A number without leading zero, so never 0.
bool is_positive(const std::string& text, size_t max_digits = 0)
{
    return is_number(text, max_digits) && text[0] != '0';
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool is_one_of(const std::string& text, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (text == name)
            return true;
    return false;
}
// One of the firsts followed by one of the seconds.
bool is_pair(const std::string& text, std::initializer_list<const char*> firsts,
             std::initializer_list<const char*> seconds)
{
    for (const char* first : firsts)
        if (starts_with(text, first) && is_one_of(text.substr(std::string(first).size()), seconds))
            return true;
    return false;
}

// Every fault the board can inject; see the README for what each one does.
bool is_fault(const std::string& f)
{
    return is_one_of(f, {"xlnk", "open", "i2c-busy", "vdma-reset-stuck", "vdma-no-fsync",
                         "vtc-lookup", "vdma-lookup", "vtc-init", "vtc-reset-stuck"}) ||
           (starts_with(f, "alloc:") && is_positive(f.substr(6))) ||
           is_pair(f, {"map:", "unmap:"},
                   {"iic", "vtc", "vdma", "fb0", "fb1", "fb2", "fb3", "fb4", "fb5", "fb6", "fb7"}) ||
           is_pair(f, {"i2c-nak:", "i2c-arb:", "i2c-stall:"},
                   {"mux", "expander", "hdmi-tx", "hdmi-rx"}) ||
           is_pair(f, {"vdma-halted:"}, {"mm2s", "s2mm"});
}

bool is_source(const std::string& s)
{
    return s == "rig" || s == "none" || (starts_with(s, "pairs:") && s.size() > 6) ||
           (starts_with(s, "sbs:") && s.size() > 4);
}

// WIDTHxHEIGHT, each of 1 to 5 digits without a leading zero.
bool is_size(const std::string& s)
{
    const size_t x = s.find('x');
    return x != std::string::npos && is_positive(s.substr(0, x), 5) &&
           is_positive(s.substr(x + 1), 5);
}

bool is_signal(const std::string& s)
{
    return is_one_of(s, {"ok", "nolock", "interlaced", "hdcp"}) || is_size(s);
}

bool check(bool ok, const std::string& message, std::string* error)
{
    if (!ok)
        *error = message;
    return ok;
}

} // namespace

std::string vb_setting_shown(const std::string& value)
{
    if (value.size() <= VB_SETTING_SHOWN_CHARS)
        return value;
    return value.substr(0, VB_SETTING_SHOWN_CHARS) + "...";
}

bool vb_settings_from_env(vb_settings* s, std::string* error)
{
    const std::string clock = env_or("VBOARD_CLOCK", "realtime");
    if (!check(clock == "realtime" || clock == "virtual",
               "VBOARD_CLOCK must be realtime or virtual, not '" + vb_setting_shown(clock) + "'",
               error))
        return false;
    s->realtime = clock == "realtime";

    s->source = env_or("VBOARD_SOURCE", "rig");
    if (!check(is_source(s->source),
               "VBOARD_SOURCE must be rig, none, pairs:DIR or sbs:FILE, not '" +
                   vb_setting_shown(s->source) + "'",
               error))
        return false;

    s->signal = env_or("VBOARD_SIGNAL", "ok");
    if (!check(is_signal(s->signal),
               "VBOARD_SIGNAL must be ok, nolock, interlaced, hdcp or WIDTHxHEIGHT, not '" +
                   vb_setting_shown(s->signal) + "'",
               error))
        return false;

    s->media = env_or("VBOARD_MEDIA", "./media");
    s->monitor = env_or("VBOARD_MONITOR", "");

    // For a test harness that paces its console input by board frames.
    const std::string frame_fd = env_or("VBOARD_FRAME_FD", "");
    if (!check(frame_fd.empty() || is_number(frame_fd, 4),
               "VBOARD_FRAME_FD must be a file descriptor number, not '" +
                   vb_setting_shown(frame_fd) + "'",
               error))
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
        if (!check(is_fault(fault),
                   "VBOARD_FAULTS: unknown fault '" + vb_setting_shown(fault) + "'", error))
            return false;
        s->faults.push_back(fault);
        start = end + 1;
    }
    return true;
}
