// The removable medium seam. The system names its files under /media; the host keeps them in the
// directory chosen by VBOARD_MEDIA, the way a chroot would. Messages keep showing /media paths.
#pragma once
#include <string>

// Host path of a system path; paths outside /media are returned unchanged.
std::string media_path(const std::string& path);
