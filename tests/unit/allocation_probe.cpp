#include "allocation_probe.h"

#include <cstdlib>
#include <new>

namespace {

// Plain values, so that an allocation made while a thread starts or ends finds them ready.
thread_local size_t made = 0;
thread_local size_t refused = NO_ALLOCATION;
thread_local size_t refused_size = NO_ALLOCATION;

void* allocate(size_t size)
{
    if (made++ == refused)
        return nullptr;
    if (size >= refused_size) {
        refused_size = NO_ALLOCATION;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

size_t allocations_made()
{
    return made;
}

void refuse_allocation(size_t number)
{
    refused = number;
}

void refuse_allocation_of_at_least(size_t bytes)
{
    refused_size = bytes;
}

void* operator new(size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

// What the operators above allocate goes back to the allocator they took it from.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
