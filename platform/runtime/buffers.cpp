// Non-cached buffers and the registered frame stores.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/hw_runtime.h"
#include "runtime_internal.h"
#include "vboard/memory.h"

namespace {

// A frame store registered through sds_mmap: its host address and the length last given for it.
struct store {
    const uint8_t* host;
    size_t len;
};

// Kept per board through rt_per_board, so the allocation count and the registered stores start
// over whenever the board is opened again.
struct buffer_state {
    unsigned long long allocations = 0; // calls of sds_alloc_non_cacheable on this board
    std::vector<store> stores;
};

buffer_state& buffers()
{
    return rt_per_board<buffer_state>();
}

} // namespace

void* sds_alloc_non_cacheable(size_t size)
{
    buffer_state& b = buffers();
    // The count rises before the check, so the third allocation on a board looks up the fault
    // "alloc:3"; a hit returns null without allocating.
    if (vb_fault("alloc:" + std::to_string(++b.allocations)))
        return nullptr;
    return vb_buffer_alloc(size);
}

void sds_free(void* memptr)
{
    // Anything that is not a live buffer, a buffer handed back before included, is ignored.
    (void)vb_buffer_free(memptr);
}

void* sds_mmap(void* physical_addr, size_t size, void* virtual_addr)
{
    const uint64_t phys = reinterpret_cast<uintptr_t>(physical_addr);
    uint8_t* host = virtual_addr ? static_cast<uint8_t*>(virtual_addr) : vb_phys(phys, size);
    // A caller-given virtual address is taken only when it equals the board's host address for the
    // same physical range.
    if (!host || vb_phys(phys, size) != host)
        return nullptr;
    buffer_state& b = buffers();
    // Registering a host address again replaces its length instead of adding a second entry.
    for (store& s : b.stores)
        if (s.host == host) {
            s.len = size;
            return host;
        }
    b.stores.push_back(store{host, size});
    return host;
}

bool rt_in_registered_store(const void* p, size_t len)
{
    const uintptr_t q = reinterpret_cast<uintptr_t>(p);
    for (const store& s : buffers().stores) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(s.host);
        // Written with subtractions so that q + len cannot overflow: for a 100-byte store, q =
        // start + 90 passes with len 10 and fails with len 11.
        if (q >= start && q - start <= s.len && len <= s.len - (q - start))
            return true;
    }
    return false;
}
