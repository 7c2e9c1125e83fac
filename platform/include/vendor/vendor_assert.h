// Argument checks of the vendor-driver stand-ins. A failed check is a programming error: the
// handler prints the check and its place on standard error and aborts, instead of hanging.
#pragma once

[[noreturn]] void vendor_assert_failed(const char* check, const char* file, int line);

#define VENDOR_ASSERT(expr) \
    ((expr) ? (void)0 : vendor_assert_failed(#expr, __FILE__, __LINE__))
