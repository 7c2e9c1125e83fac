// Starts every thread of the system and of its board, and tells exactly why one could not start.
// The C library reports one error (EAGAIN) both for a stack it could not map and for the limit
// of processes, so the stack is mapped here: a mapping that fails is memory, a start that fails
// with the stack in hand is processes.
#pragma once
#include <cstddef>
#include <functional>
#include <pthread.h>

struct started_thread_t {
    pthread_t id{};
    void* stack = nullptr; // the whole mapping, guard page included
    size_t stack_bytes = 0;
};

// Runs BODY on a new thread described in THREAD, with a stack of STACK_BYTES (0: the size the C
// library would give it). Null when it started; otherwise the resource that was short (MEMORY or
// PROCESSES, resource_names.h), with nothing left behind. BODY must not throw.
const char* start_thread(started_thread_t& thread, std::function<void()> body,
                         size_t stack_bytes = 0);

// Waits for the thread to end and unmaps its stack.
void join_thread(started_thread_t& thread);
