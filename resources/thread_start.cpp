#include "resources/thread_start.h"

#include <cerrno>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#include "resources/resource_names.h"

namespace {

// The stack size the C library would give a thread (from the stack limit at the process's
// start), so that a thread needs no more memory than it would without us.
size_t default_stack_bytes()
{
    pthread_attr_t defaults;
    size_t bytes = 0;
    if (pthread_getattr_default_np(&defaults) == 0) {
        pthread_attr_getstacksize(&defaults, &bytes);
        pthread_attr_destroy(&defaults);
    }
    constexpr size_t FALLBACK = 8u << 20;
    return bytes ? bytes : FALLBACK;
}

void* run_body(void* body)
{
    const auto* own = static_cast<std::function<void()>*>(body);
    (*own)();
    delete own;
    return nullptr;
}

} // namespace

const char* start_thread(started_thread_t& thread, std::function<void()> body, size_t stack_bytes)
{
    auto* own = new (std::nothrow) std::function<void()>(std::move(body));
    if (!own)
        return MEMORY;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = (stack_bytes != 0 ? stack_bytes : default_stack_bytes()) + page;
    void* stack = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        delete own;
        return MEMORY;
    }
    // The lowest page stays unreadable, so that a stack that overflows faults instead of writing
    // over whatever lies below it.
    mprotect(stack, page, PROT_NONE);
    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error == 0) {
        error = pthread_attr_setstack(&attr, static_cast<char*>(stack) + page, bytes - page);
        if (error == 0)
            error = pthread_create(&thread.id, &attr, run_body, own);
        pthread_attr_destroy(&attr);
    }
    if (error != 0) {
        munmap(stack, bytes);
        delete own;
        return error == ENOMEM ? MEMORY : PROCESSES;
    }
    thread.stack = stack;
    thread.stack_bytes = bytes;
    return nullptr;
}

void join_thread(started_thread_t& thread)
{
    pthread_join(thread.id, nullptr);
    munmap(thread.stack, thread.stack_bytes);
    thread = started_thread_t{};
}
