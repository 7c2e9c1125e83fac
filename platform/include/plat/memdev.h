// Memory-device seam: opening, mapping, unmapping and closing the physical memory device.
// Same contracts as open/mmap/munmap/close. Host: the virtual board's physical memory, where only
// the device windows and the frame stores map; every other range fails as a failed mmap would.
#pragma once
#include <cstddef>
#include <sys/types.h>

int mem_dev_open(const char* path, int flags);
void* mem_dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int mem_dev_munmap(void* addr, size_t length);
int mem_dev_close(int fd);
