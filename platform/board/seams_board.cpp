// The board side of the seams: the POSIX calls on the real memory device, one volatile 32-bit
// access per register, the system's own sleeps and the real /media. Compiled only for the board.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "plat/media.h"
#include "plat/memdev.h"
#include "plat/ptime.h"
#include "plat/regio.h"

int mem_dev_open(const char* path, int flags)
{
    return open(path, flags);
}

void* mem_dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return mmap(addr, length, prot, flags, fd, offset);
}

int mem_dev_munmap(void* addr, size_t length)
{
    return munmap(addr, length);
}

int mem_dev_close(int fd)
{
    return close(fd);
}

u32 reg_read32(UINTPTR addr)
{
    return *reinterpret_cast<volatile u32*>(addr);
}

void reg_write32(UINTPTR addr, u32 value)
{
    *reinterpret_cast<volatile u32*>(addr) = value;
}

unsigned int plat_sleep(unsigned int seconds)
{
    return sleep(seconds);
}

int plat_usleep(unsigned int usec)
{
    return usleep(usec);
}

std::string media_path(const std::string& path)
{
    return path;
}
