// Stands between the code under test and the C library's execve, so that a test can make
// something happen right before a program starts: a signal, say, in the very window between a
// child's unblocking its signals and its program's start. The call is defined in the test program
// itself, so every execve the system makes reaches it first; while no probe is set it only passes
// the call on. It runs in a child that shares its parent's memory (vfork), so it takes no lock:
// it calls the probe, then the kernel by the call's number.
#pragma once
#include <functional>

// Called before each execve, in the process that makes the call.
extern std::function<void()> execve_probe;
