/*
 * Replaces open, fsync and renameat for the whole test program: each asks its refusal probe first
 * and, given a nonzero errno, fails with it before touching the file system. Otherwise open goes
 * to the kernel's openat with the current directory as base, while fsync and renameat forward to
 * the definition the dynamic linker finds after this one; a successful rename is then reported to
 * rename_probe.
 */
#include "media_call_probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

std::function<int(const char* path)> open_refusal_probe;
std::function<int(int fd)> fsync_probe;
std::function<int(const char* to)> rename_refusal_probe;
std::function<void(const char* to)> rename_probe;

std::string descriptor_path(int fd)
{
    char link[32], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink writes no terminating zero, so the length n bounds the text; on failure it returns
    // -1, which gives the empty text.
    const ssize_t n = readlink(link, path, sizeof path);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

namespace {

// Looks up NAME past this program's own definitions, reaching the C library's call that the
// wrapper below shadows.
template <typename F>
F next_definition(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// The kernel's call by its number: the mode is there only when the flags create a file.
extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (open_refusal_probe)
        if (const int error = open_refusal_probe(path)) {
            errno = error;
            return -1;
        }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int fsync(int fd)
{
    static const auto real = next_definition<int (*)(int)>("fsync");
    if (fsync_probe)
        if (const int error = fsync_probe(fd)) {
            errno = error;
            return -1;
        }
    return real(fd);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept
{
    static const auto real =
        next_definition<int (*)(int, const char*, int, const char*)>("renameat");
    if (rename_refusal_probe)
        if (const int error = rename_refusal_probe(to)) {
            errno = error;
            return -1;
        }
    const int result = real(from_dir, from, to_dir, to);
    if (result == 0 && rename_probe)
        rename_probe(to);
    return result;
}
