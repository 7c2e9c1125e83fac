// Memory-device seam on the virtual board: the device windows and the frame stores map, nothing
// else does; the real memory device is never opened.
#include "plat/memdev.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "vboard/board.h"
#include "vboard/device.h"
#include "vboard/memory.h"
#include "windows.h"

namespace {

// mem_dev_open hands out this same value on every successful open, and mem_dev_mmap and
// mem_dev_close refuse any other descriptor with EBADF.
constexpr int BOARD_MEM_FD = 1000; // descriptor handed out for the board's memory device
constexpr uint64_t PAGE = 4096;

std::vector<host_window>& windows()
{
    // Allocated once and never destroyed, so lookups still work in calls made after static
    // destruction has begun.
    static std::vector<host_window>* w = new std::vector<host_window>;
    return *w;
}

// The name a mapping fault refers to: the device, or "fbK" for frame store K.
std::string region_name(uint64_t phys)
{
    // The device is looked up by the page that holds phys. A frame store is named by its index:
    // VB_FB_PHYS_BASE + 2 * VB_FB_STORE_SIZE + 16 gives "fb2". An empty name means phys is in
    // neither.
    if (const vb_device* d = vb_device_at(phys & ~(PAGE - 1)))
        return d->name;
    if (phys >= VB_FB_PHYS_BASE && phys < VB_FB_PHYS_BASE + VB_FB_COUNT * VB_FB_STORE_SIZE)
        return "fb" + std::to_string((phys - VB_FB_PHYS_BASE) / VB_FB_STORE_SIZE);
    return "";
}

// Sets errno and returns MAP_FAILED, the way a failed mmap does.
void* fail(int err)
{
    errno = err;
    return MAP_FAILED;
}

} // namespace

const host_window* host_window_of(uintptr_t p)
{
    for (const host_window& w : windows())
        if (p >= reinterpret_cast<uintptr_t>(w.host) && p < reinterpret_cast<uintptr_t>(w.host) + w.len)
            return &w;
    return nullptr;
}

int mem_dev_open(const char* path, int flags)
{
    (void)flags;
    if (std::strcmp(path, "/dev/mem") != 0) {
        errno = ENOENT;
        return -1;
    }
    if (vb_fault("open")) {
        errno = EACCES;
        return -1;
    }
    return BOARD_MEM_FD;
}

void* mem_dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    (void)addr;
    (void)prot;
    (void)flags;
    if (fd != BOARD_MEM_FD)
        return fail(EBADF);
    // Offsets must be page aligned, so phys below is always the start of a page.
    if (offset < 0 || offset % PAGE != 0 || length == 0)
        return fail(EINVAL);
    const uint64_t phys = static_cast<uint64_t>(offset);
    const std::string name = region_name(phys);
    if (name.empty())
        return fail(EINVAL);
    // Injected fault per region, for example "map:fb0".
    if (vb_fault("map:" + name))
        return fail(ENOMEM);
    // A device window is an inaccessible anonymous page range, recorded so the register seam can
    // find its device. It is never larger than the device.
    if (const vb_device* d = vb_device_at(phys)) {
        if (length > d->size)
            return fail(EINVAL);
        void* page = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return page;
        windows().push_back(host_window{static_cast<uint8_t*>(page), length, d});
        return page;
    }
    // A frame-store mapping stays inside the stores.
    if (length > VB_FB_PHYS_BASE + VB_FB_COUNT * VB_FB_STORE_SIZE - phys)
        return fail(EINVAL);
    return vb_phys(phys, length);
}

int mem_dev_munmap(void* addr, size_t length)
{
    uint64_t phys = 0;
    std::string name;
    std::vector<host_window>& w = windows();
    size_t k = 0;
    while (k < w.size() && w[k].host != addr)
        ++k;
    if (k < w.size())
        name = w[k].device->name;
    else if (vb_host_to_phys(addr, &phys))
        name = region_name(phys);
    // A device window must be unmapped with its mapped length. For a frame store the length is not
    // checked.
    if (name.empty() || (k < w.size() && length != w[k].len)) {
        errno = EINVAL;
        return -1;
    }
    if (vb_fault("unmap:" + name)) {
        errno = EINVAL;
        return -1;
    }
    // Only device windows free host memory. A frame-store mapping is simulated memory and stays as
    // it is.
    if (k < w.size()) {
        munmap(w[k].host, w[k].len);
        w.erase(w.begin() + static_cast<long>(k));
    }
    return 0;
}

int mem_dev_close(int fd)
{
    // No state is kept, so closing leaves every earlier mapping usable.
    if (fd != BOARD_MEM_FD) {
        errno = EBADF;
        return -1;
    }
    return 0;
}
