#include "media_files.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "plat/media.h"

bool write_png(const std::string& name, const cv::Mat& picture)
{
    try {
        return cv::imwrite(media_path(name), picture);
    } catch (const cv::Exception&) {
        return false; // the encoder refuses some unwritable paths by raising
    }
}

bool replace_file(const std::string& name, const std::string& content)
{
    const std::string path = media_path(name);
    const std::string temporary = path + ".new";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() &&
                         std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    if (written && closed && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}

void report_write_failure(const std::string& name)
{
    std::cout << "Error: can not write " << name << std::endl;
}
