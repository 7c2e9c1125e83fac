// Times the system's version of some work against the bare library calls doing the same work,
// alternately in one run, and reports both per iteration and their ratio.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include <opencv2/core/utility.hpp>

inline double milliseconds_of(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// SETTLE, when given, runs untimed before each run of either work: time for what the one before
// left running (a program started ahead, say) to be done, as it is when a user comes to the work.
inline void compare(benchmark::State& state, const std::function<void()>& system,
                    const std::function<void()>& library,
                    const std::function<void()>& settle = nullptr)
{
    const auto settled = [&] {
        if (!settle)
            return;
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    };
    double system_ms = 0, library_ms = 0;
    for (auto _ : state) {
        settled();
        system_ms += milliseconds_of(system);
        settled();
        library_ms += milliseconds_of(library);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["system_ms"] = system_ms / n;
    state.counters["library_ms"] = library_ms / n;
    state.counters["ratio"] = system_ms / library_ms;
    state.counters["threads"] = cv::getNumThreads();
}
