// A step that meets a shortage stops with one line naming the resource and ends nothing: an
// allocation that fails, the library's word that it could not allocate, or a shortage thrown by
// name. Any other failure is not the machine's and passes on untouched.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "resource_shortage.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST(RunUnlessShort, AShortageStopsTheStepWithItsLineAndNothingElseIsTakenForOne)
{
    const struct {
        const char* name;
        std::function<void()> step;
        const char* line; // nullptr: the step's exception passes on
        bool ended;
    } cases[] = {
        {"nothing thrown", [] {}, "", true},
        {"an allocation failed", [] { throw std::bad_alloc(); }, "Error: X: not enough memory\n",
         false},
        {"the library could not allocate",
         [] { throw cv::Exception(cv::Error::StsNoMem, "Failed to allocate", "f", "file", 1); },
         "Error: X: not enough memory\n", false},
        {"memory by name", [] { throw resource_shortage_t("memory"); },
         "Error: X: not enough memory\n", false},
        {"descriptors by name", [] { throw resource_shortage_t("file descriptors"); },
         "Error: X: not enough file descriptors\n", false},
        {"processes by name", [] { throw resource_shortage_t("processes"); },
         "Error: X: not enough processes\n", false},
        {"another failure of the library",
         [] { throw cv::Exception(cv::Error::StsBadArg, "bad", "f", "file", 1); }, nullptr, false},
        {"a failure of the step's own", [] { throw std::runtime_error("own"); }, nullptr, false},
    };
    for (const auto& c : cases) {
        CaptureStdout();
        bool ended = false, passed_on = false;
        try {
            ended = run_unless_short("Error: X: ", c.step);
        } catch (...) {
            passed_on = true;
        }
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(passed_on, c.line == nullptr) << c.name;
        EXPECT_EQ(out, c.line ? c.line : "") << c.name;
        EXPECT_EQ(ended, c.ended) << c.name;
    }
}

} // namespace
