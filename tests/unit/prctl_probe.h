// Stands between the code under test and the C library's prctl, so that a test can make something
// happen right before a call: the death of the caller's parent, say, in the very window that a
// check after the call is there for. The call is defined in the test program itself, so every
// call the system makes reaches it first; while no probe is set it only passes the call on.
#pragma once
#include <functional>

// Called before each prctl with its option, in the process that makes the call.
extern std::function<void(int option)> prctl_probe;
