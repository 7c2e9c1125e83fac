// Stands between the code under test and the C library's pthread_create, so that a test can make
// thread starts fail as they do when the process has no room for another stack or has reached
// its limit of threads. The call is defined in the test program itself, so every start reaches
// it first (std::thread's included); while no probe is set it only passes the call on.
#pragma once
#include <functional>

// Called before each thread start: 0 lets it start, anything else is the error it fails with
// instead (EAGAIN, as a real shortage gives).
extern std::function<int()> thread_start_probe;
