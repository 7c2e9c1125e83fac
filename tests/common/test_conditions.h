// Conditions that tests of both kinds wait for or ask about.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

// Whether `condition` holds within a time no working system comes near, looked at every few
// milliseconds.
inline bool soon(const std::function<bool()>& condition)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether this build runs under the address sanitizer, which reserves more address space than
// any limit a test sets allows.
inline bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}
