/*
 * Each thread start asks the probe first and fails with any nonzero answer; otherwise the C
 * library's pthread_create, found once through dlsym with RTLD_NEXT, gets the call.
 */
#include "thread_start_probe.h"

#include <dlfcn.h>
#include <pthread.h>

std::function<int()> thread_start_probe;

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* arg)
{
    typedef int (*create_t)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<create_t>(dlsym(RTLD_NEXT, "pthread_create"));
    if (thread_start_probe)
        if (const int error = thread_start_probe())
            return error;
    return real(thread, attr, start, arg);
}
