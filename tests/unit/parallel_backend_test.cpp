// The pool that runs the library's loops: the library's results are those of a run on one
// thread, every task runs once whatever number of workers could start (none at all included), and
// the thread numbers and counts are what the library expects of a pool.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "in_child.h"
#include "resources/parallel_backend.h"
#include "thread_start_probe.h"
#include "vboard/rig.h"

namespace {

// Each task's runs, and the threads they ran on.
struct task_record {
    std::mutex lock;
    std::vector<int> runs;
    std::set<std::thread::id> threads;
    std::set<int> numbers;
    cv::parallel::ParallelForAPI* pool = nullptr;
};

void record(int start, int end, void* data)
{
    auto& r = *static_cast<task_record*>(data);
    std::lock_guard<std::mutex> held(r.lock);
    for (int task = start; task < end; ++task)
        ++r.runs.at(static_cast<size_t>(task));
    r.threads.insert(std::this_thread::get_id());
    r.numbers.insert(r.pool->getThreadNum());
}

// Runs TASKS tasks on POOL; true when each ran exactly once.
bool each_once(cv::parallel::ParallelForAPI& pool, int tasks, task_record& r)
{
    r.runs.assign(static_cast<size_t>(tasks), 0);
    r.pool = &pool;
    pool.parallel_for(tasks, record, &r);
    return r.runs == std::vector<int>(static_cast<size_t>(tasks), 1);
}

TEST(ParallelBackend, RunsEveryTaskOnceOnItsThreads)
{
    const auto pool = make_thread_pool(4);
    EXPECT_EQ(pool->getNumThreads(), 4);
    EXPECT_EQ(pool->getThreadNum(), 0);
    for (const int tasks : {1, 3, 4, 1000}) {
        task_record r;
        EXPECT_TRUE(each_once(*pool, tasks, r)) << tasks << " tasks";
        EXPECT_LE(r.threads.size(), 4u);
        for (const int number : r.numbers)
            EXPECT_TRUE(number >= 0 && number < 4) << number;
    }
    // One thread: the caller's alone, as the library's count 0 also says.
    for (const int threads : {1, 0}) {
        pool->setNumThreads(threads);
        EXPECT_EQ(pool->getNumThreads(), 1);
        task_record r;
        EXPECT_TRUE(each_once(*pool, 100, r));
        EXPECT_EQ(r.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
}

// No worker can start (or only one): everything still runs, on the threads there are; a worker
// that can start later is started then.
TEST(ParallelBackend, WorkersThatCannotStartAreDoneWithout)
{
    for (const int allowed : {0, 1}) {
        int starts = 0;
        thread_start_probe = [&] { return starts++ < allowed ? 0 : EAGAIN; };
        const auto pool = make_thread_pool(4);
        task_record r;
        EXPECT_TRUE(each_once(*pool, 1000, r)) << allowed << " workers";
        EXPECT_LE(r.threads.size(), static_cast<size_t>(allowed) + 1);
        thread_start_probe = nullptr;
        task_record later;
        EXPECT_TRUE(each_once(*pool, 1000, later)) << allowed << " workers, then all";
    }
}

// The library's work through the pool, in a child that hands the library's loops to it, gives
// what the library gives on one thread, bit for bit.
TEST(ParallelBackend, TheLibrarysResultsAreThoseOfOneThread)
{
    const cv::Mat pair = vb_rig_render(40);
    const cv::Mat left = pair.colRange(0, VB_RIG_WIDTH).clone();
    const cv::Mat right = pair.colRange(VB_RIG_WIDTH, 2 * VB_RIG_WIDTH).clone();
    const auto work = [&] {
        cv::Mat blurred, disparity, resized;
        cv::GaussianBlur(left, blurred, cv::Size(7, 7), 1.5);
        cv::StereoBM::create(64, 15)->compute(left, right, disparity);
        cv::resize(pair, resized, cv::Size(), 0.37, 0.41, cv::INTER_LINEAR);
        std::vector<uchar> bytes;
        for (const cv::Mat& m : {blurred, disparity, resized})
            bytes.insert(bytes.end(), m.datastart, m.dataend);
        return std::string(bytes.begin(), bytes.end());
    };
    // The library's own one-thread path: with no thread to share the loops, it runs them itself.
    const std::string serial = in_child([&] {
        use_own_thread_pool();
        cv::setNumThreads(0);
        return work();
    });
    const std::string pooled = in_child([&] {
        use_own_thread_pool();
        cv::setNumThreads(8);
        return work();
    });
    ASSERT_FALSE(serial.empty());
    EXPECT_TRUE(pooled == serial) << "the pooled results differ from one thread's";
}

} // namespace
