// The image record of the hardware path: its layout, sizes, buffer and hand-back.
#include <cstddef>
#include <string>

#include "board_fixture.h"
#include "vboard/memory.h"
#include "xf/xf_mat.h"
#include "xf/xf_sbm.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Template arguments are pixel type, largest rows, largest cols and pixels per word; some records
// below are built smaller than their largest size.
typedef xF::Mat<XF_8UC2, 1080, 4096, XF_NPPC8> frame8;
typedef xF::Mat<XF_8UC1, 1080, 4096, XF_NPPC8> grey8;
typedef xF::Mat<XF_8UC1, 1080, 1920, XF_NPPC1> grey1;
typedef xF::Mat<XF_8UC1, 1080, 4096, XF_NPPC4> grey4;
typedef xF::Mat<XF_8UC2, 1080, 4096, XF_NPPC4> frame4;
typedef xF::Mat<XF_16UC1, 1080, 1920, XF_NPPC1> disp1;
typedef xF::Mat<XF_16UC1, 1080, 4096, XF_NPPC4> disp4;

// The call entries send rows, cols and size and read data at these places.
static_assert(offsetof(grey8, rows) == 0 && offsetof(grey8, cols) == 4 &&
                  offsetof(grey8, size) == 8 && offsetof(grey8, data) == 16,
              "fields in call order");
static_assert(sizeof(xF::xFSBMState<23, 128, 64>) == 11 * sizeof(int), "eleven ints");

struct shape {
    int rows, cols, size;
    size_t word_bytes;
};

template <class M>
shape shape_of(int rows, int cols)
{
    // A record built from rows and cols alone has no buffer; init allocates one.
    const M m(rows, cols);
    EXPECT_EQ(m.data, nullptr);
    return shape{m.rows, m.cols, m.size, sizeof(*m.data)};
}

TEST(XfMat, RecordsOfTheHardwarePathHaveTheirSizes)
{
    // For example, inFrameLeft has 1080 x 4096 = 4423680 pixels at 8 a word, giving 552960 words
    // of 8 x 2 = 16 bytes; size counts words, not bytes.
    struct Case {
        const char* record;
        shape got, want;
    } cases[] = {
        {"inFrameLeft", shape_of<frame8>(1080, 4096), {1080, 4096, 552960, 16}},
        {"imgY_left", shape_of<grey8>(1080, 1920), {1080, 1920, 259200, 8}},
        {"imgY_left1", shape_of<grey1>(1080, 1920), {1080, 1920, 2073600, 1}},
        {"imgY_left4", shape_of<grey4>(1080, 1920), {1080, 1920, 518400, 4}},
        {"outFrame", shape_of<frame4>(1080, 4096), {1080, 4096, 1105920, 8}},
        {"dispMat", shape_of<disp1>(1080, 1920), {1080, 1920, 2073600, 2}},
        {"dispMat1", shape_of<disp4>(1080, 1920), {1080, 1920, 518400, 8}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.rows, c.want.rows) << c.record;
        EXPECT_EQ(c.got.cols, c.want.cols) << c.record;
        EXPECT_EQ(c.got.size, c.want.size) << c.record;
        EXPECT_EQ(c.got.word_bytes, c.want.word_bytes) << c.record;
    }
}

TEST(XfMat, InitTakesADenseBufferAndKeepsTheSize)
{
    open_board();
    grey8 grey(1080, 4096);
    // init takes 1080 x 1920, but size keeps the constructor's 1080 x 4096 / 8 = 552960 words; the
    // buffer fits the new picture: 259200 words of 8 bytes = 2073600 bytes.
    grey.init(1080, 1920);
    EXPECT_EQ(grey.rows, 1080);
    EXPECT_EQ(grey.cols, 1920);
    EXPECT_EQ(grey.size, 552960);
    EXPECT_TRUE(vb_is_buffer(grey.data, 2073600));
    // One byte more is refused, so the buffer is exactly the picture, with no padding up to the
    // record's largest size.
    EXPECT_FALSE(vb_is_buffer(grey.data, 2073601));

    disp1 disp(1080, 1920);
    disp.init(1080, 1920);
    // 16-bit disparities: 1080 x 1920 pixels x 2 bytes = 4147200.
    EXPECT_TRUE(vb_is_buffer(disp.data, 4147200));
    EXPECT_FALSE(vb_is_buffer(disp.data, 4147201));
}

TEST(XfMat, FailedInitReportsAndLeavesDataNull)
{
    // This fault setting makes one allocation fail; init reports it and leaves data null, and the
    // test goes on.
    open_board({"alloc:1"});
    grey8 grey(1080, 1920);
    CaptureStderr();
    grey.init(1080, 1920);
    EXPECT_EQ(GetCapturedStderr(), "\nFailed to allocate memory\n");
    EXPECT_EQ(grey.data, nullptr);
    grey.init(1080, 1920); // the next request succeeds
    EXPECT_NE(grey.data, nullptr);
}

TEST(XfMat, SharedBufferIsHandedBackOnce)
{
    open_board();
    grey8::word_type* words = nullptr;
    {
        grey8 owner(1080, 1920);
        grey1 view(1080, 1920);
        owner.init(1080, 1920);
        words = owner.data;
        // The view's pointer aliases the owner's buffer, and both records are destroyed at the
        // closing brace.
        view.data = reinterpret_cast<grey1::word_type*>(owner.data);
    }
    // Not even one byte is still a buffer, so the shared block was handed back when the scope
    // ended.
    EXPECT_FALSE(vb_is_buffer(words, 1));
}

} // namespace
