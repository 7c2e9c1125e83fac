// The fixed-point conversion's refusal of a NaN.
#include <cstdio>
#include <cstdlib>

#include "hls/ap_fixed.h"

void ap_fixed_refuse_nan(int width)
{
    std::fprintf(stderr,
                 "[E] ap_%sfixed<%d, ...>: trying to assign NaN to fixed point value.\n", "",
                 width);
    std::exit(1);
}
