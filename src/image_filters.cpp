// The hardware disparity path is not built yet: this is its place.
#include "image_filters.h"

#include <cstdio>

#include "ctrl_thread.h"

void img_filters(u16*, u16*)
{
    std::printf("Hardware disparity is not available yet\n");
    ctrl_flags.run_depthChain = false;
}
