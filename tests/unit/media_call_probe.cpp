#include "media_call_probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

std::function<int(int fd)> fsync_probe;
std::function<int(const char* to)> rename_refusal_probe;
std::function<void(const char* to)> rename_probe;

std::string descriptor_path(int fd)
{
    char link[32], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

namespace {

template <typename F>
F next_definition(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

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
