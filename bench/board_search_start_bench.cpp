// The start of one board search from a process as large as the system's, against a plain fork
// and exec of the same program: what the calibration pays per picture before the search itself.
// The process's memory is written after every start, as the system's other threads write theirs
// while a search starts; a forked child's copy of the address space makes each of those writes
// fault once.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "bench_compare.h"
#include "board_search_process.h"

extern char** environ;

namespace {

constexpr size_t TOUCHED_BYTES = size_t(256) << 20;
constexpr size_t PAGE = 4096;
constexpr int STARTS = 10;

// A stand-in that ends at once: a search with no answer, all of whose cost is the start.
const std::vector<std::string> STAND_IN{"/bin/true"};

void write_every_page(std::vector<char>& memory)
{
    for (size_t at = 0; at < memory.size(); at += PAGE)
        ++memory[at];
    benchmark::DoNotOptimize(memory.data());
}

void fork_and_run(const std::vector<std::string>& argv)
{
    char* const args[] = {const_cast<char*>(argv[0].c_str()), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        execve(args[0], args, environ);
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
}

// `starts`: per start of the search program as the system starts it, the memory written after
// it; `fork_starts`: the same with a plain fork, exec and wait; `writes`: the memory written
// alone.
void BM_SearchStart(benchmark::State& state)
{
    std::vector<char> memory(TOUCHED_BYTES, 1);
    const cv::Mat picture(40, 50, CV_8UC1, cv::Scalar(90));
    const bounded_program_t program{STAND_IN, std::chrono::seconds(60)};
    double search_ms = 0, fork_ms = 0, write_ms = 0;
    for (auto _ : state) {
        search_ms += milliseconds_of([&] {
            for (int k = 0; k < STARTS; ++k) {
                search_board_apart(picture, cv::Size(10, 7), program);
                write_every_page(memory);
            }
        });
        fork_ms += milliseconds_of([&] {
            for (int k = 0; k < STARTS; ++k) {
                fork_and_run(STAND_IN);
                write_every_page(memory);
            }
        });
        write_ms += milliseconds_of([&] {
            for (int k = 0; k < STARTS; ++k)
                write_every_page(memory);
        });
    }
    const double n = static_cast<double>(state.iterations()) * STARTS;
    state.counters["touched_MB"] = static_cast<double>(TOUCHED_BYTES >> 20);
    state.counters["search_start_ms"] = search_ms / n;
    state.counters["fork_start_ms"] = fork_ms / n;
    state.counters["writes_ms"] = write_ms / n;
}

BENCHMARK(BM_SearchStart)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
