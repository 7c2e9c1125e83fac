#include "media_files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "plat/media.h"
#include "resource_shortage.h"

const char* const TEMPORARY_SUFFIX = ".new";

void (*replacement_step_hook)(size_t renamed) = nullptr;

namespace {

const std::string MEDIA_ROOT = "/media";
// Other temporary names tried when a file's own is taken: each is taken only by a planted entry
// or by chance, so a few random names always find a free one on a medium that can take the file.
constexpr int OTHER_TEMPORARY_NAMES = 8;
constexpr int DEFERRED_SIGNALS[] = {SIGINT, SIGTERM};

// An open descriptor, closed when it goes out of scope.
struct descriptor_t {
    int fd;
    explicit descriptor_t(int fd_) : fd(fd_) {}
    descriptor_t(const descriptor_t&) = delete;
    descriptor_t& operator=(const descriptor_t&) = delete;
    ~descriptor_t()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The directory that holds /media path NAME, opened from the medium's root one component at a
// time without following a link (a link planted in place of calib/ would lead the write off the
// medium), and NAME's last component in LEAF; -1 when a component is not a directory.
int open_directory(const std::string& name, std::string& leaf)
{
    int dir = open(media_path(MEDIA_ROOT).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = MEDIA_ROOT.size() + 1;
    for (size_t slash; dir >= 0 && (slash = name.find('/', start)) != std::string::npos;
         start = slash + 1) {
        if (slash == start)
            continue;
        const int next = openat(dir, name.substr(start, slash - start).c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = next;
    }
    leaf = name.substr(std::min(start, name.size()));
    return dir;
}

// Creates TEMPORARY in DIR for writing, only when nothing stands at that name: an existing entry,
// whatever it is, is never opened, so no link is followed and no pipe blocks.
int create_exclusive(int dir, const std::string& temporary)
{
    return openat(dir, temporary.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC,
                  0644);
}

// Removes what stands at TEMPORARY in DIR, a leftover of an interrupted write or anything put
// there; the entry itself goes (a link, not its target), a directory stays.
void remove_leftover(int dir, const std::string& temporary)
{
    unlinkat(dir, temporary.c_str(), 0);
}

// Writes CONTENT completely into the new file OUT named TEMPORARY in DIR and onto the medium, and
// closes it; on failure the file is removed.
bool fill(int dir, const std::string& temporary, int out, std::string_view content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(out, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool written = done == content.size() && fsync(out) == 0;
    const bool closed = close(out) == 0;
    if (written && closed)
        return true;
    unlinkat(dir, temporary.c_str(), 0);
    return false;
}

// Creates a temporary file beside LEAF in DIR: LEAF's own temporary name, or when that stays
// taken, a random one. Its name in TEMPORARY; -1 when none could be created.
int create_temporary(int dir, const std::string& leaf, std::string& temporary)
{
    temporary = leaf + TEMPORARY_SUFFIX;
    remove_leftover(dir, temporary);
    int out = create_exclusive(dir, temporary);
    static thread_local std::mt19937 random_names{std::random_device{}()};
    for (int i = 0; out < 0 && errno == EEXIST && i < OTHER_TEMPORARY_NAMES; ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random_names()));
        temporary = leaf + TEMPORARY_SUFFIX + suffix;
        out = create_exclusive(dir, temporary);
    }
    return out;
}

bool is_directory(int dir, const std::string& leaf)
{
    struct stat st;
    return fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

volatile sig_atomic_t deferred_signal = 0;

extern "C" void record_signal(int signal)
{
    deferred_signal = signal;
}

// Holds SIGINT and SIGTERM back while it lives: a handler that only records the signal replaces
// the earlier dispositions (a signal sent to the process may reach any of its threads, so masking
// this one would not do), and when it ends they come back and a recorded signal is raised again.
class signals_deferred_t {
public:
    signals_deferred_t()
    {
        deferred_signal = 0;
        struct sigaction record = {};
        record.sa_handler = record_signal;
        sigemptyset(&record.sa_mask);
        record.sa_flags = SA_RESTART;
        for (size_t i = 0; i < std::size(DEFERRED_SIGNALS); ++i)
            sigaction(DEFERRED_SIGNALS[i], &record, &earlier_[i]);
    }
    signals_deferred_t(const signals_deferred_t&) = delete;
    signals_deferred_t& operator=(const signals_deferred_t&) = delete;
    ~signals_deferred_t()
    {
        for (size_t i = 0; i < std::size(DEFERRED_SIGNALS); ++i)
            sigaction(DEFERRED_SIGNALS[i], &earlier_[i], nullptr);
        if (deferred_signal != 0)
            raise(deferred_signal);
    }

private:
    struct sigaction earlier_[std::size(DEFERRED_SIGNALS)];
};

void step_done(size_t renamed)
{
    if (replacement_step_hook)
        replacement_step_hook(renamed);
}

} // namespace

bool write_file(const std::string& name, std::string_view content)
{
    std::string leaf, temporary;
    const descriptor_t dir(open_directory(name, leaf));
    if (dir.fd < 0)
        return false;
    const int out = create_temporary(dir.fd, leaf, temporary);
    if (out < 0 || !fill(dir.fd, temporary, out, content))
        return false;
    if (renameat(dir.fd, temporary.c_str(), dir.fd, leaf.c_str()) != 0) {
        unlinkat(dir.fd, temporary.c_str(), 0);
        return false;
    }
    fsync(dir.fd);
    return true;
}

std::vector<uchar> png_of(const cv::Mat& picture)
{
    // The encoder takes every 8-bit picture. When it fails all the same, by its result or by an
    // error (its own allocations fail so, as do the library's), what it could not have was memory.
    std::vector<uchar> png;
    bool encoded = false;
    try {
        encoded = cv::imencode(".png", picture, png);
    } catch (const cv::Exception&) {
    }
    if (!encoded)
        throw resource_shortage_t(MEMORY);
    return png;
}

bool write_png(const std::string& name, const std::vector<uchar>& png)
{
    return write_file(name, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

replacement_t replace_files(const std::vector<media_file_t>& files)
{
    const size_t n = files.size();
    std::vector<std::unique_ptr<descriptor_t>> dir(n);
    std::vector<std::string> leaf(n), temporary(n);
    std::vector<bool> written(n);
    for (size_t i = 0; i < n; ++i) {
        dir[i] = std::make_unique<descriptor_t>(open_directory(files[i].name, leaf[i]));
        if (dir[i]->fd < 0)
            continue;
        // Fixed temporary names: a load that finds the replacement cut short between its renames
        // looks for the rest of the new set there.
        temporary[i] = leaf[i] + TEMPORARY_SUFFIX;
        remove_leftover(dir[i]->fd, temporary[i]);
        const int out = create_exclusive(dir[i]->fd, temporary[i]);
        written[i] = out >= 0 && fill(dir[i]->fd, temporary[i], out, files[i].content) &&
                     fsync(dir[i]->fd) == 0;
        // A directory at the final name would fail its rename after others have been done.
        written[i] = written[i] && !is_directory(dir[i]->fd, leaf[i]);
    }
    size_t renamed = 0;
    if (std::all_of(written.begin(), written.end(), [](bool w) { return w; })) {
        const signals_deferred_t deferred;
        for (; renamed < n; ++renamed) {
            step_done(renamed);
            if (renameat(dir[renamed]->fd, temporary[renamed].c_str(), dir[renamed]->fd,
                         leaf[renamed].c_str()) != 0) {
                written[renamed] = false;
                break;
            }
            fsync(dir[renamed]->fd);
        }
        if (renamed == n)
            step_done(renamed);
    }
    // Once a rename is done, the rest of the new set stays under its temporary names, where a load
    // finds it and finishes the replacement; before that, nothing of the new set is left.
    if (renamed == 0)
        for (size_t i = 0; i < n; ++i)
            if (dir[i]->fd >= 0)
                unlinkat(dir[i]->fd, temporary[i].c_str(), 0);
    return {written, renamed};
}

bool finish_replacement(const std::string& name)
{
    std::string leaf;
    const descriptor_t dir(open_directory(name, leaf));
    if (dir.fd < 0 ||
        renameat(dir.fd, (leaf + TEMPORARY_SUFFIX).c_str(), dir.fd, leaf.c_str()) != 0)
        return false;
    fsync(dir.fd);
    return true;
}

void report_write_failure(const std::string& name)
{
    std::cout << "Error: can not write " << name << std::endl;
}

read_refusal read_media_file(const std::string& name, size_t max_bytes, std::string* content)
{
    const read_refusal refusal = read_bounded(media_path(name), max_bytes, content);
    if (refusal == read_refusal::no_memory)
        throw resource_shortage_t(MEMORY);
    if (refusal == read_refusal::no_descriptor)
        throw resource_shortage_t(FILE_DESCRIPTORS);
    return refusal;
}
