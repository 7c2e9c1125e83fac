// The virtual board as a whole: opened once (by the runtime before main, or by a test), it resets
// the clock, the simulated memory and every device model to their power-on state. Opening makes
// the medium's directories (VBOARD_MEDIA with calib/ and snapshot/) and the monitor's directory
// (VBOARD_MONITOR), one level each, and writes the rig's ground truth rig.yml into the monitor's
// directory when the source is the rig. A bad setting refuses the opening with a message that
// names the setting as given, and the reason: "SETTING=VALUE: WHY", for instance
// "VBOARD_MEDIA=DIR: cannot create DIR/calib: Not a directory" (WHY ends with the system's error
// text), "VBOARD_MONITOR=DIR: cannot write DIR/rig.yml: Read-only file system", a VBOARD_SIGNAL
// size that the receiver cannot measure (vb_hdmi_rx_cannot_measure), or a source that cannot
// deliver.
#pragma once
#include <cstdint>
#include <string>
#include "vboard/settings.h"

bool vboard_open(const vb_settings& settings, std::string* error);
bool vboard_is_open();
// A number that changes each time the board is opened (0 while it never was). Board-wide state
// outside the device models (runtime registries, accelerator models, fault counters) compares it
// to notice a fresh board.
uint64_t vb_board_generation();
const vb_settings& vboard_settings();

// True when the fault NAME was injected through VBOARD_FAULTS. Faults are compared as whole
// tokens: "i2c-nak:expander", "alloc:3", "map:fb2".
bool vb_fault(const std::string& name);
