// A directory of the running test's own for the files it makes. Each test process gets one per
// test, under ::testing::TempDir() (TEST_TMPDIR, then TMPDIR), named after the test and the
// process, so that tests CTest runs at the same time never share a directory. It is removed when
// the test ends; a failed test keeps it and prints its path.
#pragma once
#include <string>

// A fresh, empty directory NAME inside the running test's directory.
std::string test_dir(const std::string& name);
