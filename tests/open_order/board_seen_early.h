// Whether the board was open when the program's globals were initialised.
#pragma once

extern const bool board_open_during_static_init;
