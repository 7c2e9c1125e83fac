// xF::xFSBMState: the block-matching parameters handed to the stereo hardware function, eleven
// ints sent one per port in field order. WSIZE (matching window), NDISP (disparities searched)
// and NDISP_UNIT (disparities per pass) are the sizes the hardware function was built for.
#pragma once

namespace xF {

template <int WSIZE, int NDISP, int NDISP_UNIT>
struct xFSBMState {
    static_assert(WSIZE % 2 == 1 && NDISP > 0 && NDISP_UNIT > 0 && NDISP % NDISP_UNIT == 0,
                  "odd window, whole passes of disparities");

    int preFilterType;
    int preFilterSize;
    int preFilterCap;
    int SADWindowSize;
    int minDisparity;
    int numberOfDisparities;
    int textureThreshold;
    int uniquenessRatio;
    int ndisp_unit;
    int sweepFactor;
    int remainder;
};

} // namespace xF
