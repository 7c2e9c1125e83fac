// The library's parallel loops run on a pool of our own, whose workers start through
// start_thread: a worker that cannot start is done without (the loop runs on the threads there
// are, on the calling thread alone at worst) and is tried again at a later loop. The library's
// own pool instead ends the process from a thread of its own when it cannot start a worker.
//
// The library splits a loop into tasks itself and runs a loop inside another serially, so the
// pool only runs the tasks of a loop: the caller takes tasks with its workers, in any order, and
// returns once all have ended, so results are the same as on one thread.
#pragma once
#include <memory>

#include <opencv2/core/parallel/parallel_backend.hpp>

// A pool that runs loops with up to THREADS threads, the calling one included.
std::shared_ptr<cv::parallel::ParallelForAPI> make_thread_pool(int threads);

// Hands the library's loops to a pool of as many threads as the library would use. Called once
// per process, before anything runs a loop of the library (later calls do nothing).
void use_own_thread_pool();
