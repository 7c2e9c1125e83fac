// Simulated physical memory: one reserved block for the frame stores, and runtime buffers that
// are ordinary host allocations with a physical address assigned from their own range.
#include "vboard/memory.h"

#include "resources/resource_names.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/mman.h>

namespace {

struct buffer {
    uint8_t* host;
    size_t len;
};

struct memory_state {
    uint8_t* stores = nullptr; // VB_FB_COUNT stores of VB_FB_STORE_SIZE bytes
    // Both maps describe the same live buffers and are always updated together: by_phys is keyed
    // by physical base, by_host by host start, so each lookup can use upper_bound and step back to
    // find the enclosing buffer.
    std::map<uint64_t, buffer> by_phys;
    std::map<const uint8_t*, uint64_t> by_host;
    // Only grows until the next reset, so a freed buffer's physical range is never handed out
    // again.
    uint64_t next_phys = VB_BUFFER_PHYS_BASE;
};

constexpr uint64_t STORES_BYTES = VB_FB_COUNT * VB_FB_STORE_SIZE;
constexpr uint64_t PAGE = 4096;

// Never destroyed: buffers are handed back by the image records during exit.
memory_state& mem()
{
    static memory_state* state = new memory_state;
    return *state;
}

// The live buffer that holds host address p, or end().
std::map<const uint8_t*, uint64_t>::iterator buffer_of(const uint8_t* p)
{
    memory_state& m = mem();
    // upper_bound gives the first start above p; stepping back gives the greatest start at or
    // below p, which holds p only if p lies before its end. For example, with a 10-byte buffer at
    // H, H+9 is found but H+10 gives end().
    auto it = m.by_host.upper_bound(p);
    if (it == m.by_host.begin())
        return m.by_host.end();
    --it;
    const buffer& b = m.by_phys[it->second];
    return p < b.host + b.len ? it : m.by_host.end();
}

} // namespace

bool vb_memory_reset(std::string* error)
{
    memory_state& m = mem();
    if (!m.stores) {
        // MAP_NORESERVE takes only address space; pages are committed when first touched.
        void* p = mmap(nullptr, STORES_BYTES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            // The address space it needs is what the process could not have.
            *error = std::string("cannot reserve the frame stores: not enough ") + MEMORY;
            return false;
        }
        m.stores = static_cast<uint8_t*>(p);
    } else {
        // On a private anonymous mapping this drops the pages, so the next read of any store sees
        // zeros.
        madvise(m.stores, STORES_BYTES, MADV_DONTNEED); // back to zero pages
    }
    // The host blocks are freed before the maps that own them are cleared.
    for (auto& entry : m.by_phys)
        free(entry.second.host);
    m.by_phys.clear();
    m.by_host.clear();
    m.next_phys = VB_BUFFER_PHYS_BASE;
    return true;
}

uint8_t* vb_phys(uint64_t phys, uint64_t len)
{
    memory_state& m = mem();
    // The subtractions run only after phys is known to be at or above the base, so neither can
    // wrap; a zero-length access at the very end is accepted.
    if (phys >= VB_FB_PHYS_BASE && phys - VB_FB_PHYS_BASE <= STORES_BYTES &&
        len <= STORES_BYTES - (phys - VB_FB_PHYS_BASE))
        return m.stores + (phys - VB_FB_PHYS_BASE);
    auto it = m.by_phys.upper_bound(phys);
    if (it == m.by_phys.begin())
        return nullptr;
    --it;
    const uint64_t off = phys - it->first;
    // off is checked before len - off is taken, so that subtraction cannot wrap.
    if (off > it->second.len || len > it->second.len - off)
        return nullptr;
    return it->second.host + off;
}

bool vb_host_to_phys(const void* host, uint64_t* phys)
{
    memory_state& m = mem();
    const uint8_t* p = static_cast<const uint8_t*>(host);
    if (m.stores && p >= m.stores && p < m.stores + STORES_BYTES) {
        *phys = VB_FB_PHYS_BASE + static_cast<uint64_t>(p - m.stores);
        return true;
    }
    auto it = buffer_of(p);
    if (it == m.by_host.end())
        return false;
    *phys = it->second + static_cast<uint64_t>(p - it->first);
    return true;
}

void* vb_buffer_alloc(size_t len)
{
    memory_state& m = mem();
    // Rounds the physical span up to whole pages: len 5000 takes 8192, so every buffer starts on a
    // page boundary.
    const uint64_t span = (static_cast<uint64_t>(len) + PAGE - 1) / PAGE * PAGE;
    // Written as a subtraction so that next_phys + span cannot overflow; nothing is allocated when
    // the range is full.
    if (len == 0 || span > VB_BUFFER_PHYS_END - m.next_phys)
        return nullptr;
    uint8_t* host = static_cast<uint8_t*>(malloc(len));
    if (!host)
        return nullptr;
    m.by_phys[m.next_phys] = buffer{host, len};
    m.by_host[host] = m.next_phys;
    m.next_phys += span;
    return host;
}

bool vb_buffer_free(void* host)
{
    memory_state& m = mem();
    auto it = m.by_host.find(static_cast<const uint8_t*>(host));
    if (it == m.by_host.end())
        return false;
    // by_phys is erased first because it is keyed by it->second, which would be gone once the
    // by_host entry is erased.
    m.by_phys.erase(it->second);
    m.by_host.erase(it);
    free(host);
    return true;
}

bool vb_is_buffer(const void* host, size_t len)
{
    memory_state& m = mem();
    const uint8_t* p = static_cast<const uint8_t*>(host);
    auto it = buffer_of(p);
    if (it == m.by_host.end())
        return false;
    const buffer& b = m.by_phys[it->second];
    // Accepts [p, p + len) only if it ends within the buffer that holds p.
    return len <= static_cast<size_t>(b.host + b.len - p);
}
