#include "media_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "plat/media.h"

namespace {

// Writes CONTENT to a new file at host path PATH, completely and onto the medium.
bool write_whole(const std::string& path, const std::string& content)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() &&
                         std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// True when nothing or a plain file holds host path PATH, so that a file can be renamed over it.
bool free_or_plain(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

} // namespace

bool write_png(const std::string& name, const cv::Mat& picture)
{
    try {
        return cv::imwrite(media_path(name), picture);
    } catch (const cv::Exception&) {
        return false; // the encoder refuses some unwritable paths by raising
    }
}

std::vector<bool> replace_files(const std::vector<media_file_t>& files)
{
    const size_t n = files.size();
    std::vector<std::string> path(n), temporary(n), aside(n);
    std::vector<bool> written(n);
    for (size_t i = 0; i < n; ++i) {
        path[i] = media_path(files[i].name);
        temporary[i] = path[i] + ".new";
        aside[i] = path[i] + ".old";
        written[i] = write_whole(temporary[i], files[i].content) && free_or_plain(path[i]);
    }
    if (std::all_of(written.begin(), written.end(), [](bool w) { return w; })) {
        // Each old file steps aside while the new one takes its name, so that a rename failing
        // part-way can put every old file back (a file aside from an interrupted run goes first).
        for (const std::string& name : aside)
            unlink(name.c_str());
        std::vector<bool> had_old(n);
        size_t done = 0;
        for (; done < n; ++done) {
            had_old[done] = exists(path[done]);
            if (had_old[done] && std::rename(path[done].c_str(), aside[done].c_str()) != 0)
                break;
            if (std::rename(temporary[done].c_str(), path[done].c_str()) != 0) {
                if (had_old[done])
                    std::rename(aside[done].c_str(), path[done].c_str());
                break;
            }
        }
        if (done < n) {
            written[done] = false;
            while (done-- > 0) {
                if (had_old[done])
                    std::rename(aside[done].c_str(), path[done].c_str());
                else
                    unlink(path[done].c_str());
            }
        } else {
            for (size_t i = 0; i < n; ++i)
                if (had_old[i])
                    unlink(aside[i].c_str());
        }
    }
    for (const std::string& name : temporary)
        unlink(name.c_str());
    return written;
}

bool replace_file(const std::string& name, const std::string& content)
{
    return replace_files({{name, content}})[0];
}

void report_write_failure(const std::string& name)
{
    std::cout << "Error: can not write " << name << std::endl;
}

read_refusal read_media_file(const std::string& name, size_t max_bytes, std::string* content)
{
    return read_bounded(media_path(name), max_bytes, content);
}
