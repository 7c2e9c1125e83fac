// A global with a dynamic initialiser, in a file of its own as the program's globals are.
#include "board_seen_early.h"

#include "vboard/board.h"

const bool board_open_during_static_init = vboard_is_open();
