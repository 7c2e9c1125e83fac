// Room in memory for a library call that cannot stop cleanly when an allocation fails: some of
// the libraries the system calls end the process then, or give up without saying why. Such a call
// starts only when as much memory as it holds can be had at that moment.
#pragma once
#include <cstddef>
#include <cstdlib>

// Whether BYTES can be allocated now (the allocation is handed back at once).
inline bool room_for(size_t bytes)
{
    void* room = std::malloc(bytes);
    std::free(room);
    return room != nullptr;
}
