// The /media seam on the virtual board: /media is the directory of VBOARD_MEDIA.
#include "plat/media.h"

#include "vboard/board.h"

std::string media_path(const std::string& path)
{
    const std::string root = "/media";
    if (path.compare(0, root.size(), root) != 0 ||
        (path.size() > root.size() && path[root.size()] != '/'))
        return path;
    return vboard_settings().media + path.substr(root.size());
}
