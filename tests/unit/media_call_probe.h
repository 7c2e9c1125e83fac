// Stands between the code under test and the C library's open, fsync and renameat, so that a
// test can make an open fail as it does when the process or the whole system has no descriptor
// left or the kernel no memory (states no test can bring about for the system's file table),
// see in which order a write makes its data durable and moves it into place, make a flush or a
// rename fail as a full or failing medium would, and end the process right after a chosen rename
// as a kill or a power loss would. The calls are defined in the test program itself, so every
// call the system makes reaches them first; while no probe is set they only pass the call on.
#pragma once
#include <functional>
#include <string>

// Called before each open with its path: 0 lets the open go on, anything else is the errno it
// fails with instead.
extern std::function<int(const char* path)> open_refusal_probe;
// Called before each fsync with its descriptor: 0 lets the flush go on, anything else is the
// errno it fails with instead.
extern std::function<int(int fd)> fsync_probe;
// Called before each renameat with the new name as given: 0 lets the rename go on, anything else
// is the errno it fails with instead.
extern std::function<int(const char* to)> rename_refusal_probe;
// Called after each successful renameat with the new name as given.
extern std::function<void(const char* to)> rename_probe;

// The path an open descriptor stands for ("/proc/self/fd/N" read), or an empty text.
std::string descriptor_path(int fd);
