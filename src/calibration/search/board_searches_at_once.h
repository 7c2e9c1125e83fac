// How many board searches may run at once, from the cores and the descriptors this process has.
#pragma once
#include <cstddef>

// How many searches the file descriptors this process may still open allow, a few left to the
// rest of the system; none when too few are free or they cannot be counted.
size_t board_searches_by_descriptors();

// How many searches may run at once: one a core of those this process may run on, and no more
// than its free file descriptors allow (board_searches_by_descriptors); one at least.
size_t board_searches_at_once();
