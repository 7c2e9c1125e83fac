// Jobs run on several threads at once, their results taken one by one in the order of the jobs
// on the calling thread, with a bound on how many results wait for their turn.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Runs job(i) for every i below `count` on up to `workers` threads (one at least) and hands
// each result to take(i, result) on the calling thread in the order of i, each as soon as it and
// those before it are done. A job starts only while fewer than `ahead` results before it are
// still to be taken, so that no more than that many are held at once, however many jobs there
// are. An exception of a job is thrown from here in its turn, as a plain loop would have thrown
// it, once the jobs under way have ended; so is one of `take`.
template <typename Result>
void run_in_order(size_t count, size_t workers, size_t ahead,
                  const std::function<Result(size_t)>& job,
                  const std::function<void(size_t, Result&)>& take)
{
    std::mutex lock;
    std::condition_variable changed;
    size_t started = 0, taken = 0;
    bool stopping = false;
    std::vector<std::optional<Result>> results(count);
    std::vector<std::exception_ptr> failures(count);
    const auto work = [&] {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [&] {
                return stopping || started == count || started < taken + ahead;
            });
            if (stopping || started == count)
                return;
            const size_t i = started++;
            held.unlock();
            std::optional<Result> result;
            std::exception_ptr failure;
            try {
                result.emplace(job(i));
            } catch (...) {
                failure = std::current_exception();
            }
            held.lock();
            results[i] = std::move(result);
            failures[i] = failure;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    const auto stop = [&] {
        {
            std::lock_guard<std::mutex> held(lock);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    };
    try {
        for (size_t t = 0; t < std::min(workers, count); ++t)
            threads.emplace_back(work);
        for (size_t i = 0; i < count; ++i) {
            std::optional<Result> result;
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return results[i].has_value() || failures[i]; });
                if (failures[i])
                    std::rethrow_exception(failures[i]);
                result = std::move(results[i]);
                results[i].reset();
                taken = i + 1;
            }
            changed.notify_all();
            take(i, *result);
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
}
