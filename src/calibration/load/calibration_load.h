// What the system reads back from the calibration directory: the pair count of the last capture,
// and the stored stereo calibration, which "r" puts in force. A replacement of the calibration
// pair cut short between its two renames (media_files.h) is finished by the same code whether
// "r" finds it or "1" finds it before it stores a pair of its own.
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

// Finishes a replacement of the calibration pair cut short between its renames, as a load
// would: the intrinsics beside anything that does not load with them as their extrinsics
// (nothing, another pair's, a refused file, a directory), with the new extrinsics under their
// temporary name belonging with the intrinsics, become the whole new pair.
// Says nothing. True when there was no such replacement or it is finished; false when the
// rename that finishes it failed, and then the new extrinsics still wait under their temporary
// name, the only copy of them, for a load to finish with.
bool finish_pending_replacement();
