#include "test_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The test process the directories belong to. A death test's child, a fresh process, makes its
// files in its parent's directory: it finds the parent's pid in the environment it inherits.
constexpr char OWNER_VARIABLE[] = "STEREO_TEST_PROCESS";

pid_t owner()
{
    static const pid_t pid = [] {
        const char* inherited = std::getenv(OWNER_VARIABLE);
        if (inherited)
            return static_cast<pid_t>(std::atol(inherited));
        setenv(OWNER_VARIABLE, std::to_string(getpid()).c_str(), 1);
        return getpid();
    }();
    return pid;
}

// A directory name from the test's name; parameterised tests carry slashes.
fs::path directory_of(const ::testing::TestInfo* test)
{
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "no_test";
    for (char& c : name)
        if (c == '/')
            c = '_';
    return fs::path(::testing::TempDir()) / (name + "_" + std::to_string(owner()));
}

class remove_at_test_end : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        if (getpid() != owner())
            return;
        const fs::path dir = directory_of(&test);
        std::error_code ignored;
        if (!fs::exists(dir, ignored))
            return;
        if (test.result()->Failed())
            std::printf("The test's files are kept in %s\n", dir.c_str());
        else
            fs::remove_all(dir, ignored);
    }
};

// Registered before main, so that every test of the process has its directory removed.
const bool registered = [] {
    owner();
    ::testing::UnitTest::GetInstance()->listeners().Append(new remove_at_test_end);
    return true;
}();

} // namespace

std::string test_dir(const std::string& name)
{
    const fs::path dir =
        directory_of(::testing::UnitTest::GetInstance()->current_test_info()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}
