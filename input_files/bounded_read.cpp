// Bounded reads of files from outside (see bounded_read.h).
#include "input_files/bounded_read.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t READ_CHUNK = 1 << 20;

// A call on the open file that failed with `error`: the file's fault, unless the kernel could
// not have the memory for it.
read_refusal failed_call(int error)
{
    return error == ENOMEM ? read_refusal::no_memory : read_refusal::unreadable;
}

read_refusal read_open_file(int fd, size_t max_bytes, std::string* bytes)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return failed_call(errno);
    if (!S_ISREG(st.st_mode))
        return read_refusal::not_regular;
    // The size the file claims now only sizes the buffer; a file that grows meanwhile still
    // stops at the bound.
    const size_t want = max_bytes + 1;
    bytes->reserve(st.st_size > 0 ? std::min(want, static_cast<size_t>(st.st_size) + 1) : 0);
    while (bytes->size() < want) {
        const size_t before = bytes->size();
        const size_t chunk = std::min(READ_CHUNK, want - before);
        bytes->resize(before + chunk);
        const ssize_t got = read(fd, &(*bytes)[before], chunk);
        bytes->resize(before + static_cast<size_t>(got > 0 ? got : 0));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed_call(errno);
        if (got == 0)
            return read_refusal::none;
    }
    return read_refusal::too_large;
}

} // namespace

read_refusal read_bounded(const std::string& path, size_t max_bytes, std::string* bytes)
{
    bytes->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return read_refusal::missing;
        // A FIFO opens without waiting; a device or socket may refuse the open itself.
        if (errno == ENXIO || errno == ENODEV || errno == EISDIR)
            return read_refusal::not_regular;
        if (errno == EMFILE || errno == ENFILE)
            return read_refusal::no_descriptor;
        if (errno == ENOMEM)
            return read_refusal::no_memory;
        return read_refusal::unreadable;
    }
    read_refusal refusal;
    try {
        refusal = read_open_file(fd, max_bytes, bytes);
    } catch (const std::bad_alloc&) {
        bytes->clear();
        refusal = read_refusal::no_memory;
    }
    close(fd);
    return refusal;
}
