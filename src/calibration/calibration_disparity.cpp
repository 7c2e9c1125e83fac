// Software disparity: block matching on the rectified camera pictures, shown in the left half of
// the output.
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration.h"
#include "fb_ctrl.h"
#include "resource_shortage.h"
#include "resources/memory_room.h"

namespace {

constexpr int ndisparities = 128;
constexpr int SADWindowSize = 23;
constexpr int PRE_FILTER_CAP = 31;
constexpr int UNIQUENESS_RATIO = 15;
constexpr int TEXTURE_THRESHOLD = 20;
constexpr double DISPARITY_TO_GREY = 0.125;
// The library's matcher ends the process, instead of throwing, when it cannot have its working
// buffer (about 21 MB a frame here, besides its 8 MB of filtered pictures and disparities), so a
// frame starts it only with room for all that and for the stacks of the pool's workers that its
// loops may start meanwhile (7 of 8 MiB): 96 MiB.
constexpr size_t MATCHER_ROOM = size_t{96} << 20;

// Created once: the matcher keeps its working buffers between frames, and its parameters never
// change, so every frame gets the same picture as from a fresh matcher.
cv::Ptr<cv::StereoBM> matcher()
{
    static const cv::Ptr<cv::StereoBM> sbm = [] {
        cv::Ptr<cv::StereoBM> m = cv::StereoBM::create(ndisparities, SADWindowSize);
        m->setPreFilterCap(PRE_FILTER_CAP);
        m->setUniquenessRatio(UNIQUENESS_RATIO);
        m->setTextureThreshold(TEXTURE_THRESHOLD);
        return m;
    }();
    return sbm;
}

} // namespace

void stereoBM(UINTPTR* vFrameStoreStartAddr, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&,
              cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat (*rmap)[2])
{
    const grey_split_t split = grey_split(vFrameStoreStartAddr[fb_id.inputFrame]);
    cv::Mat imgDisparity16S(NUMROWS, NUMCOLS / 2, CV_16S);
    cv::Mat imgDisparity8U(NUMROWS, NUMCOLS / 2, CV_8UC1);
    cv::Mat l_imgr, r_imgr;
    cv::remap(split.l_img, l_imgr, rmap[0][0], rmap[0][1], cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar());
    cv::remap(split.r_img, r_imgr, rmap[1][0], rmap[1][1], cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar());
    if (!room_for(MATCHER_ROOM))
        throw resource_shortage_t(MEMORY);
    matcher()->compute(l_imgr, r_imgr, imgDisparity16S);
    imgDisparity16S.convertTo(imgDisparity8U, CV_8U, DISPARITY_TO_GREY, 0);
    imshow_fb(imgDisparity8U, reinterpret_cast<unsigned short*>(vFrameStoreStartAddr[fb_id.readingFrame]));
}
