/*
 * Prints the failed check and its file and line, then aborts.
 */
#include "vendor/vendor_assert.h"

#include <cstdio>
#include <cstdlib>

void vendor_assert_failed(const char* check, const char* file, int line)
{
    std::fprintf(stderr, "Assertion failed: %s at %s:%d\n", check, file, line);
    std::abort();
}
