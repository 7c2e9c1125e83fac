// Jobs run at once are taken in their order, whichever ends first; a job's exception comes in its
// turn and no job after it starts; no more results wait than the bound; a job that follows
// another waits for it and is left out when that one does not go on; threads that cannot start
// are done without.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "allocation_probe.h"
#include "ordered_jobs.h"
#include "thread_start_probe.h"

namespace {

// The first job ends only once all the others have ended: its result is still taken first.
TEST(OrderedJobs, ResultsAreTakenInTheOrderOfTheJobs)
{
    constexpr size_t COUNT = 6;
    std::promise<void> others_ended;
    std::shared_future<void> first_may_end = others_ended.get_future().share();
    std::atomic<size_t> ended{0};
    std::vector<size_t> taken;
    run_in_order<size_t>(
        COUNT, 3, COUNT,
        [&](size_t i) {
            if (i == 0)
                first_may_end.wait();
            else if (++ended == COUNT - 1)
                others_ended.set_value();
            return i * 10;
        },
        [&](size_t, size_t& result) { taken.push_back(result); });
    EXPECT_EQ(taken, (std::vector<size_t>{0, 10, 20, 30, 40, 50}));
}

TEST(OrderedJobs, AJobsExceptionIsThrownInItsTurn)
{
    std::vector<size_t> taken;
    EXPECT_THROW(run_in_order<size_t>(
                     6, 3, 6,
                     [](size_t i) {
                         if (i == 2)
                             throw std::runtime_error("job 2");
                         return i;
                     },
                     [&](size_t i, size_t&) { taken.push_back(i); }),
                 std::runtime_error);
    EXPECT_EQ(taken, (std::vector<size_t>{0, 1}));
}

// With one thread the jobs run strictly one after the other: the failing job is the last one
// to start.
TEST(OrderedJobs, NoJobStartsAfterOneThatFailed)
{
    std::atomic<size_t> started{0};
    EXPECT_THROW(run_in_order<size_t>(
                     20, 1, 20,
                     [&](size_t i) {
                         ++started;
                         if (i == 5)
                             throw std::runtime_error("job 5");
                         return i;
                     },
                     [](size_t, size_t&) {}),
                 std::runtime_error);
    EXPECT_EQ(started, 6u);
}

// While the first job holds its place, the jobs behind it run up to the bound and no further.
// The grace is only for the check that nothing more starts: a bound that holds passes whatever
// the machine's speed.
TEST(OrderedJobs, NoMoreResultsWaitThanTheBound)
{
    constexpr size_t AHEAD = 3;
    constexpr auto GRACE = std::chrono::milliseconds(200);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> started(12, false);
    size_t ended = 0;
    bool beyond_the_bound = true;
    run_in_order<size_t>(
        12, 8, AHEAD,
        [&](size_t i) {
            std::unique_lock<std::mutex> held(lock);
            started[i] = true;
            changed.notify_all();
            if (i == 0) {
                changed.wait(held, [&] { return ended >= AHEAD - 1; });
                beyond_the_bound =
                    changed.wait_for(held, GRACE, [&] { return bool(started[AHEAD]); });
            } else {
                ++ended;
                changed.notify_all();
            }
            return i;
        },
        [](size_t, size_t&) {});
    EXPECT_FALSE(beyond_the_bound) << "job " << AHEAD << " started while job 0 held its place";
}

// Twelve jobs on eight threads, each blocking until as many as the bound allows run at once (a
// moment at which that many run, since it started) or until the last job has started, after
// which no more can join it: whether they all ran and no moment had more than `ahead` running.
bool ran_as_many_at_once_as(size_t ahead)
{
    constexpr size_t COUNT = 12;
    std::mutex lock;
    std::condition_variable changed;
    size_t started = 0;
    size_t running = 0;
    size_t most = 0;
    size_t moments = 0; // at which `ahead` jobs ran at once
    std::vector<size_t> taken;
    run_in_order<size_t>(
        COUNT, 8, ahead,
        [&](size_t i) {
            std::unique_lock<std::mutex> held(lock);
            const size_t moments_before = moments;
            ++started;
            most = std::max(most, ++running);
            moments += running == ahead;
            changed.notify_all();
            changed.wait(held, [&] { return moments > moments_before || started == COUNT; });
            --running;
            return i;
        },
        [&](size_t, size_t& i) { taken.push_back(i); });
    return most == ahead && taken.size() == COUNT;
}

// A bound that lets fewer jobs run than it says never lets the run above end, which the alarm
// turns into a failure (both runs within the test's time limit); a bound of one runs the jobs
// one after the other.
TEST(OrderedJobs, AsManyJobsRunAtOnceAsTheBoundAllows)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const size_t ahead : {1u, 3u})
        EXPECT_EXIT(
            {
                alarm(30);
                std::exit(ran_as_many_at_once_as(ahead) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "bound " << ahead;
}

// Pairs of jobs, the second of each starting once the first has ended (as the right picture
// follows the left one), and one job alone before them, whose taking holds the caller. The first
// of the first pair fails; then the first of the third pair, already running, fails too, and the
// first of the second pair ends, so that its second could start if only the later failure
// counted. None may: no job after the first failure starts, and the first failure is the one
// thrown. No job can see the first failure recorded, so the two others go on only a second after
// it was thrown, long enough for its record on the busiest machine. The caller waits a little
// for the job that must not start, so that one that does is seen.
TEST(OrderedJobs, ALaterFailureDoesNotLetJobsStartAfterTheFirst)
{
    constexpr auto RECORDED = std::chrono::milliseconds(1000);
    constexpr auto STARTED = std::chrono::milliseconds(200);
    constexpr size_t FIRST_FAILS = 1, ENDS = 3, WOULD_START = 4, LATER_FAILS = 5;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> started(7, false);
    bool first_failed = false, rest_done = false;
    size_t rest_ended = 0;
    const auto heads_started = [&] {
        return started[FIRST_FAILS] && started[ENDS] && started[LATER_FAILS];
    };
    std::string thrown;
    try {
        run_in_order<size_t>(
            7, 4, 7,
            [&](size_t i) {
                std::unique_lock<std::mutex> held(lock);
                started[i] = true;
                changed.notify_all();
                if (i != FIRST_FAILS && i != ENDS && i != LATER_FAILS)
                    return i;
                changed.wait(held, heads_started);
                if (i == FIRST_FAILS) {
                    first_failed = true;
                    changed.notify_all();
                    throw std::runtime_error("job 1");
                }
                changed.wait(held, [&] { return first_failed; });
                held.unlock();
                std::this_thread::sleep_for(RECORDED);
                held.lock();
                rest_done = ++rest_ended == 2;
                changed.notify_all();
                if (i == LATER_FAILS)
                    throw std::runtime_error("job 5");
                return i;
            },
            [&](size_t i, size_t&) {
                if (i != 0)
                    return;
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return rest_done; });
                changed.wait_for(held, STARTED, [&] { return bool(started[WOULD_START]); });
            },
            {[](size_t i) { return i % 2 == 0 && i > 0; }, [](const size_t&) { return true; }});
    } catch (const std::runtime_error& e) {
        thrown = e.what();
    }
    EXPECT_EQ(thrown, "job 1");
    EXPECT_EQ(started, (std::vector<bool>{true, true, false, true, false, true, false}));
}

// Taking a result makes room for a job held back by the bound: the run ends (a run whose
// workers were never woken would wait for ever, which the alarm turns into a failure).
TEST(OrderedJobs, AWorkerHeldBackByTheBoundIsWokenWhenAResultIsTaken)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(60);
            std::mutex lock;
            std::condition_variable changed;
            size_t others_ended = 0;
            std::vector<size_t> taken;
            run_in_order<size_t>(
                40, 4, 4,
                [&](size_t i) {
                    std::unique_lock<std::mutex> held(lock);
                    if (i == 0)
                        changed.wait(held, [&] { return others_ended == 3; });
                    else if (i < 4 && ++others_ended == 3)
                        changed.notify_all();
                    return i;
                },
                [&](size_t, size_t& i) { taken.push_back(i); });
            std::exit(taken.size() == 40 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Pairs of jobs: the second of a pair starts only once the first has ended, and runs only when
// the first's result says to go on (here, the first jobs of the pairs 0 and 2). The first jobs
// end only once all four have started, so a second job that did not wait would start before its
// first had ended.
TEST(OrderedJobs, AFollowingJobWaitsForTheOneBeforeAndIsLeftOutWhenItDoesNotGoOn)
{
    constexpr size_t COUNT = 8;
    std::mutex lock;
    std::condition_variable changed;
    size_t firsts_started = 0;
    std::vector<bool> ended(COUNT, false);
    bool started_too_early = false;
    std::vector<size_t> run, taken;
    run_in_order<size_t>(
        COUNT, 4, COUNT,
        [&](size_t i) {
            std::unique_lock<std::mutex> held(lock);
            run.push_back(i);
            if (i % 2 == 1) {
                started_too_early = started_too_early || !ended[i - 1];
            } else {
                ++firsts_started;
                changed.notify_all();
                changed.wait(held, [&] { return firsts_started == COUNT / 2; });
            }
            ended[i] = true;
            return i;
        },
        [&](size_t i, size_t&) { taken.push_back(i); },
        {[](size_t i) { return i % 2 == 1; }, [](const size_t& first) { return first % 4 == 0; }});
    EXPECT_FALSE(started_too_early);
    EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(run.size(), 6u) << "a job left out was run";
}

// Ten jobs on up to four threads, as many as could start: their results in the order taken, and
// how many of them ran on the calling thread.
struct ten_jobs_t {
    std::vector<size_t> taken;
    size_t on_the_caller;
};

ten_jobs_t run_ten_jobs()
{
    std::vector<size_t> taken;
    std::atomic<size_t> on_the_caller{0};
    const std::thread::id caller = std::this_thread::get_id();
    run_in_order<size_t>(
        10, 4, 3,
        [&](size_t i) {
            on_the_caller += std::this_thread::get_id() == caller;
            return i * 10;
        },
        [&](size_t, size_t& result) { taken.push_back(result); });
    return {taken, on_the_caller};
}

// Whether the ten jobs all ran and were taken in order, and, when no thread started, all on the
// calling thread.
bool all_ran(const ten_jobs_t& run, bool no_thread)
{
    return run.taken == std::vector<size_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90} &&
           (!no_thread || run.on_the_caller == 10);
}

// The ten jobs with only `allowed` thread starts let through.
bool ran_with_threads_refused(size_t allowed)
{
    size_t starts = 0;
    thread_start_probe = [&] { return starts++ < allowed ? 0 : EAGAIN; };
    const ten_jobs_t run = run_ten_jobs();
    thread_start_probe = nullptr;
    return all_ran(run, allowed == 0);
}

// The ten jobs with the allocation of the state of their `thread`-th thread refused, as it fails
// when memory runs short: the last allocation of the calling thread before that thread starts,
// counted in a run that refuses none.
bool ran_with_a_threads_allocation_refused(size_t thread)
{
    std::vector<size_t> made_at_start;
    made_at_start.reserve(4); // so that counting allocates nothing
    size_t start = 0;
    thread_start_probe = [&] {
        made_at_start.push_back(allocations_made() - start);
        return 0;
    };
    start = allocations_made();
    run_ten_jobs();
    thread_start_probe = nullptr;
    refuse_allocation(allocations_made() + made_at_start.at(thread) - 1);
    const ten_jobs_t run = run_ten_jobs();
    refuse_allocation(NO_ALLOCATION);
    return all_ran(run, thread == 0);
}

// Every thread start refused, or all but the first, by the start itself or by the allocation of
// the thread's state: the jobs still all run. (Under an alarm: a run that waited for threads that
// never started would wait for ever.)
TEST(OrderedJobs, ThreadsThatCannotStartAreDoneWithout)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const size_t allowed : {0u, 1u}) {
        EXPECT_EXIT(
            {
                alarm(60);
                std::exit(ran_with_threads_refused(allowed) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << allowed << " threads started";
        EXPECT_EXIT(
            {
                alarm(60);
                std::exit(ran_with_a_threads_allocation_refused(allowed) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << allowed << " threads started, the next one without memory";
    }
}

} // namespace
