// The console control thread: reads one-letter commands from standard input and turns each into
// a change of the shared mode flags that the main loop follows.
#pragma once
#include <atomic>
#include <cstdio>
#include <pthread.h>

struct ctrl_flags_t {
    std::atomic<bool> capture_calibration_images{false};
    std::atomic<bool> capture_frame{false};
    std::atomic<bool> calibration{false};
    std::atomic<bool> hw_rectification{false};
    std::atomic<bool> hw_depthchain{false};
    std::atomic<bool> exit_cond{false};
    std::atomic<bool> passthrough_mode{false};
    std::atomic<bool> read_calibration{false};
    std::atomic<bool> run_depthChain{false};
    std::atomic<bool> capture_snapshot{false};
    std::atomic<bool> hw_accelerator{false};
};
extern ctrl_flags_t ctrl_flags;
extern float scale;
extern pthread_t tid;

// Starts the console thread (its identifier in `tid`) and says so; a thread that cannot start
// throws resource_shortage_t naming the resource, as the system cannot run without its console.
void launch_ctrl_thread();
void* task1(void* arg);
// Waits for the console thread, which ends by itself after "x", and releases its stack.
void join_ctrl_thread();

// The thread's command loop on the given stream (task1 runs it on standard input).
void ctrl_loop(FILE* in);
