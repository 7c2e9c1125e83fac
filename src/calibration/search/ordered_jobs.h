// Jobs run on several threads at once, their results taken one by one in the order of the jobs
// on the calling thread, with a bound on how many results wait for their turn.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "resources/thread_start.h"

// A job that follows the one before it (follows(i)) starts only once that job has ended, and
// only when goes_on(its result) holds; otherwise it is never run and nothing is taken for it.
// Without `follows`, every job stands on its own.
template <typename Result>
struct job_chain_t {
    std::function<bool(size_t)> follows;
    std::function<bool(const Result&)> goes_on;
};

// Runs job(i) for every i below `count` on up to `workers` threads and hands each result to
// take(i, result) on the calling thread in the order of i, each as soon as it and those before
// it are done. Among the jobs that may start, the first in order starts first. A job starts only
// while fewer than `ahead` results before it are still to be taken, so that no more than that
// many are held at once, however many jobs there are. Threads that cannot be started are done
// without: the jobs run on those that could, or on the calling thread alone. An exception of a
// job is thrown from here in its turn, as a plain loop would have thrown it, once the jobs under
// way have ended; no job after it starts. So is one of `take`.
template <typename Result>
void run_in_order(size_t count, size_t workers, size_t ahead,
                  const std::function<Result(size_t)>& job,
                  const std::function<void(size_t, Result&)>& take,
                  const job_chain_t<Result>& chain = {})
{
    enum class state_t { waiting, ready, running, ended, skipped };
    std::mutex lock;
    std::condition_variable changed;
    size_t taken = 0;
    size_t failed_at = count; // the first job that failed: none after it starts
    size_t unstarted = count; // neither started nor skipped
    bool stopping = false;
    std::vector<state_t> state(count);
    std::vector<char> follows(count); // read without the lock: it never changes
    std::vector<std::optional<Result>> results(count);
    std::vector<std::exception_ptr> failures(count);
    for (size_t i = 0; i < count; ++i) {
        follows[i] = chain.follows && i > 0 && chain.follows(i);
        state[i] = follows[i] ? state_t::waiting : state_t::ready;
    }

    // The first job in order that may start now, or `count`.
    const auto next_job = [&]() -> size_t {
        const size_t end = std::min({count, taken + ahead, failed_at});
        for (size_t i = taken; i < end; ++i)
            if (state[i] == state_t::ready)
                return i;
        return count;
    };
    // Runs job i, which the caller has marked running, with `held` released meanwhile.
    const auto run = [&](size_t i, std::unique_lock<std::mutex>& held) {
        held.unlock();
        std::optional<Result> result;
        std::exception_ptr failure;
        bool next_goes_on = false;
        try {
            result.emplace(job(i));
            next_goes_on = i + 1 < count && follows[i + 1] && chain.goes_on(*result);
        } catch (...) {
            failure = std::current_exception();
        }
        held.lock();
        results[i] = std::move(result);
        failures[i] = failure;
        state[i] = state_t::ended;
        if (failure)
            failed_at = std::min(failed_at, i);
        // A job that is not run ends its own followers too.
        for (size_t k = i + 1; k < count && follows[k]; ++k) {
            if (next_goes_on) {
                state[k] = state_t::ready;
                break;
            }
            state[k] = state_t::skipped;
            --unstarted;
        }
        changed.notify_all();
    };
    const auto work = [&] {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            size_t i = count;
            changed.wait(held, [&] {
                return stopping || unstarted == 0 || (i = next_job()) < count;
            });
            if (i == count)
                return;
            state[i] = state_t::running;
            --unstarted;
            run(i, held);
        }
    };
    std::vector<started_thread_t> threads;
    const auto stop = [&] {
        {
            std::lock_guard<std::mutex> held(lock);
            stopping = true;
        }
        changed.notify_all();
        for (started_thread_t& thread : threads)
            join_thread(thread);
    };
    try {
        try {
            threads.reserve(std::min(workers, count));
            for (size_t t = 0; t < std::min(workers, count); ++t) {
                started_thread_t thread;
                if (start_thread(thread, work))
                    break;
                threads.push_back(thread);
            }
        } catch (const std::bad_alloc&) {
        }
        for (size_t i = 0; i < count; ++i) {
            std::optional<Result> result;
            {
                std::unique_lock<std::mutex> held(lock);
                for (;;) {
                    if (state[i] == state_t::ended || state[i] == state_t::skipped)
                        break;
                    if (threads.empty() && state[i] == state_t::ready) {
                        state[i] = state_t::running; // no thread could start: the jobs are ours
                        --unstarted;
                        run(i, held);
                        continue;
                    }
                    changed.wait(held);
                }
                if (failures[i])
                    std::rethrow_exception(failures[i]);
                result = std::move(results[i]);
                results[i].reset();
                taken = i + 1;
            }
            // Jobs held back by the bound may start now.
            changed.notify_all();
            if (result)
                take(i, *result);
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
}
