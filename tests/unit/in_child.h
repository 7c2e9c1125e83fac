// Runs a piece of a test in a child process of the test, so that what it changes of its process
// (limits, the cores it may run on, descriptors) leaves the test's own process as it was.
#pragma once
#include <functional>
#include <string>

// What `work` says, run in a child process; a text beginning "the child failed" when the child
// did not end as it should.
std::string in_child(const std::function<std::string()>& work);
