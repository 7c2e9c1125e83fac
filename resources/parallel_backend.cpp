#include "resources/parallel_backend.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "resources/thread_start.h"

namespace {

using body_t = cv::parallel::ParallelForAPI::FN_parallel_for_body_cb_t;

// One loop handed to the pool.
struct loop_t {
    loop_t(int tasks_, body_t body_, void* data_, int threads_)
        : tasks(tasks_), body(body_), data(data_), threads(threads_)
    {
    }
    const int tasks;
    const body_t body;
    void* const data;
    const int threads;           // how many threads may run it, the caller included
    std::atomic<int> next{0};    // the next task to take
    int helpers = 0;             // workers inside the loop now
    std::exception_ptr failure;  // the first exception of a task
};

// Each thread's number in the pool: 0 for any thread outside it.
thread_local int thread_number = 0;

class thread_pool final : public cv::parallel::ParallelForAPI {
public:
    explicit thread_pool(int threads) : threads_(std::max(1, threads)) {}

    ~thread_pool() override
    {
        {
            std::lock_guard<std::mutex> held(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (started_thread_t& worker : workers_)
            join_thread(worker);
    }

    void parallel_for(int tasks, body_t body, void* data) override
    {
        const int threads = std::min(threads_.load(), tasks);
        if (threads < 2) {
            body(0, tasks, data);
            return;
        }
        loop_t loop(tasks, body, data, threads);
        std::unique_lock<std::mutex> held(lock_);
        start_workers(threads - 1);
        const bool shared = !workers_.empty();
        if (shared) {
            loops_.push_back(&loop);
            wake_.notify_all();
        }
        held.unlock();
        run_tasks(loop);
        held.lock();
        if (shared) {
            forget(&loop);
            ended_.wait(held, [&] { return loop.helpers == 0; });
        }
        held.unlock();
        if (loop.failure)
            std::rethrow_exception(loop.failure);
    }

    int getThreadNum() const override { return thread_number; }
    int getNumThreads() const override { return threads_; }
    int setNumThreads(int threads) override
    {
        // 0 is the library's word for one thread, the caller's.
        return threads_.exchange(std::max(1, threads));
    }
    const char* getName() const override { return "own"; }

private:
    // Starts workers until there are `wanted` or one cannot start; called with the lock held.
    void start_workers(int wanted)
    {
        while (static_cast<int>(workers_.size()) < wanted) {
            const int number = static_cast<int>(workers_.size()) + 1;
            started_thread_t worker;
            if (start_thread(worker, [this, number] { work(number); }))
                return; // done without; tried again at the next loop
            workers_.push_back(worker);
        }
    }

    void work(int number)
    {
        thread_number = number;
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            loop_t* loop = nullptr;
            wake_.wait(held, [&] { return stopping_ || (loop = loop_for(number)); });
            if (stopping_)
                return;
            ++loop->helpers;
            held.unlock();
            run_tasks(*loop);
            held.lock();
            forget(loop);
            if (--loop->helpers == 0)
                ended_.notify_all();
        }
    }

    // The first loop waiting that worker `number` may help with; called with the lock held.
    loop_t* loop_for(int number)
    {
        for (loop_t* loop : loops_)
            if (number < loop->threads)
                return loop;
        return nullptr;
    }

    // Takes the loop's tasks one by one until none is left.
    void run_tasks(loop_t& loop)
    {
        for (int task = loop.next++; task < loop.tasks; task = loop.next++) {
            try {
                loop.body(task, task + 1, loop.data);
            } catch (...) {
                std::lock_guard<std::mutex> held(failure_lock_);
                if (!loop.failure)
                    loop.failure = std::current_exception();
            }
        }
    }

    // A loop with no task left to take leaves the queue; called with the lock held.
    void forget(loop_t* loop)
    {
        const auto at = std::find(loops_.begin(), loops_.end(), loop);
        if (at != loops_.end())
            loops_.erase(at);
    }

    std::atomic<int> threads_;
    std::mutex lock_;
    std::mutex failure_lock_;
    std::condition_variable wake_;  // to the workers: a loop waits, or the pool ends
    std::condition_variable ended_; // to a caller: a worker has left its loop
    std::deque<loop_t*> loops_;
    std::vector<started_thread_t> workers_;
    bool stopping_ = false;
};

} // namespace

std::shared_ptr<cv::parallel::ParallelForAPI> make_thread_pool(int threads)
{
    return std::make_shared<thread_pool>(threads);
}

void use_own_thread_pool()
{
    static const bool installed = [] {
        // The library's count is not handed on: setting it would make the library's own pool
        // set itself up, which is what is to be avoided.
        cv::parallel::setParallelForBackend(make_thread_pool(cv::getNumberOfCPUs()), false);
        return true;
    }();
    (void)installed;
}
