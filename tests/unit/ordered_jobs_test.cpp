// Jobs run at once are taken in their order, whichever ends first, and a job's exception comes in
// its turn.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#include "ordered_jobs.h"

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

} // namespace
