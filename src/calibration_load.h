// What the system reads back from the calibration directory: the pair count of the last capture,
// and the stored stereo calibration, which "r" puts in force.
#pragma once
#include "plat/types.h"

struct loop_state_t;

// The pair count of the last capture: the whole content of the file must be a whole number from
// 0 to MAX_CALIBRATION_PAIRS, white space around it allowed. False, with a message naming what
// was found, for anything else.
bool read_pair_count(u32* count);

// Loads the stored stereo calibration into S and the parameter tables, all of it or nothing.
// False when nothing was loaded: the pass of the main loop ends.
bool load_calibration(loop_state_t& s);
