// A program linked as the system is: the runtime must open after its static initialisation and
// before main. Run by CTest; exit status 0 when the order holds.
#include <cstdio>

#include "board_seen_early.h"
#include "vboard/board.h"

int main()
{
    const bool open_in_main = vboard_is_open();
    std::printf("board open during static initialisation: %s; in main: %s\n",
                board_open_during_static_init ? "yes" : "no", open_in_main ? "yes" : "no");
    return !board_open_during_static_init && open_in_main ? 0 : 1;
}
