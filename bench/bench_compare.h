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

inline void compare(benchmark::State& state, const std::function<void()>& system,
                    const std::function<void()>& library)
{
    double system_ms = 0, library_ms = 0;
    for (auto _ : state) {
        system_ms += milliseconds_of(system);
        library_ms += milliseconds_of(library);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["system_ms"] = system_ms / n;
    state.counters["library_ms"] = library_ms / n;
    state.counters["ratio"] = system_ms / library_ms;
    state.counters["threads"] = cv::getNumThreads();
}
