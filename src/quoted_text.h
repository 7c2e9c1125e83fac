// Outside text shown in a message: whatever a file holds, the line stays one printable line of
// bounded length.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// TEXT as a message quotes it: printable characters as they are, the others (and the quote and
// the backslash) escaped as \xHH, cut after MOST bytes with "...".
std::string quoted_text(std::string_view text, size_t most);
