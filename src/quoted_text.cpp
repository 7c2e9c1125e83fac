/*
 * Walks at most MOST bytes, keeping printable ASCII except the quote and backslash, writing each
 * other byte as four characters \xHH, and appends "..." only when the input was longer.
 */
#include "quoted_text.h"

#include <cstdio>

std::string quoted_text(std::string_view text, size_t most)
{
    std::string shown;
    for (size_t i = 0; i < text.size() && i < most; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= ' ' && c <= '~' && c != '"' && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            // With most 3, the bytes a, b and a newline give ab\x0A, and "abcd" gives abc...; the
            // five bytes written, NUL included, fit the eight-byte buffer.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return text.size() > most ? shown + "..." : shown;
}
