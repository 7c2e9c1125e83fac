// The hardware disparity path: one frame through the hardware functions.
#pragma once
#include "plat/types.h"

void img_filters(u16* hdmi_in, u16* hdmi_out);
