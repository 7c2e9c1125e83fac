// The board's hardware-function models at their ports: the protocol every call must follow (what
// is refused, and that a refusal drops the call), the grey extraction and the output conversion
// byte for byte on small pictures.
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "accel_port_list.h"
#include "board_fixture.h"
#include "vboard/accel.h"
#include "vboard/memory.h"

namespace {

// The names under which the models take ports. The refusal test chooses the valid call to replay
// by comparing these pointers, not the text, so each Case must use one of these constants.
const char GREY[] = "w2_zkycrcb2y_1";
const char DEPTH[] = "w4_xFDepthChain_1";
const char CONVERT[] = "w1_zky2ycrcb_1";

// Blocks and tables live in runtime buffers, as on the board.
template <typename T>
T* buffer(size_t count)
{
    // The block comes from vb_buffer_alloc, so the models find it in the board's runtime memory.
    // COUNT is in elements of T and is turned into bytes here. The block is zeroed so each test
    // starts from a known picture.
    void* p = vb_buffer_alloc(count * sizeof(T));
    EXPECT_NE(p, nullptr);
    std::memset(p, 0, count * sizeof(T));
    return static_cast<T*>(p);
}

// Grey extraction of a SRC_ROWS x SRC_COLS YCbCr picture (2 bytes a pixel) into DST_COLS columns.
struct grey_call {
    // Each buffer in SetUp is sized from these defaults. A test that changes rows or columns on a
    // copy changes only the ports it sends, not the buffers.
    int src_rows = 3, src_cols = 24, dst_rows = 3, dst_cols = 16;
    uint8_t* src = nullptr;
    uint8_t* dst = nullptr;

    port_list ports() const
    {
        port_list l;
        // Sizes count 8-pixel records: 16 bytes each in the source (2 bytes a pixel) and 8 bytes
        // each in the destination. With the defaults, 3*24/8 = 9 records give 144 bytes sent, and
        // 3*16/8 = 6 records give 48 bytes received, which matches SetUp's buffers.
        const int src_size = src_rows * src_cols / 8, dst_size = dst_rows * dst_cols / 8;
        // The refusal test shows that port 0 must come first and must carry the command 0.
        l.value(0, 0x08, 0);
        l.value(1, 0x0C, src_rows);
        l.value(2, 0x10, src_cols);
        l.value(3, 0x14, src_size);
        // The channel ties the block to its data mover. The refusal test expects the same block
        // named on another channel to be refused at this port.
        l.send(4, "dm_2:0", src, src_size * 16);
        l.value(5, 0x18, dst_rows);
        l.value(6, 0x1C, dst_cols);
        l.value(7, 0x20, dst_size);
        l.receive(8, "dm_2:1", dst, dst_size * 8);
        return l;
    }
};

// Output conversion of ROWS x COLS disparities and grey pixels into DST_COLS YCbCr pixels.
struct convert_call {
    // 20 output columns leave room for 8 disparity levels, 8 grey pixels and 4 black pixels. The
    // refusal test expects 12 to be refused.
    int rows = 2, cols = 8, dst_cols = 20;
    uint16_t* disp = nullptr;
    uint8_t* grey = nullptr;
    uint8_t* dst = nullptr;

    port_list ports() const
    {
        port_list l;
        // Sizes count 4-pixel records. With the defaults, 2*8/4 = 4 records: 32 bytes of 16-bit
        // disparities and 16 grey bytes. The output is 2*20/4 = 10 records of 8 bytes, which is 80
        // bytes, or 2 bytes for each of the 40 output pixels.
        const int size = rows * cols / 4, dst_size = rows * dst_cols / 4;
        l.value(0, 0x08, 0);
        l.value(1, 0x0C, rows);
        l.value(2, 0x10, cols);
        l.value(3, 0x14, size);
        l.send(4, "dm_0:0", disp, size * 8);
        l.value(5, 0x18, rows);
        l.value(6, 0x1C, cols);
        l.value(7, 0x20, size);
        l.send(8, "dm_1:0", grey, size * 4);
        l.value(9, 0x24, rows);
        l.value(10, 0x28, dst_cols);
        l.value(11, 0x2C, dst_size);
        l.receive(12, "dm_1:1", dst, dst_size * 8);
        return l;
    }
};

constexpr int32_t ONE = 1 << 20; // 1.0 in a table word

class AccelModels : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        grey.src = buffer<uint8_t>(grey.src_rows * grey.src_cols * 2);
        grey.dst = buffer<uint8_t>(grey.dst_rows * grey.dst_cols);
        convert.disp = buffer<uint16_t>(convert.rows * convert.cols);
        convert.grey = buffer<uint8_t>(convert.rows * convert.cols);
        convert.dst = buffer<uint8_t>(convert.rows * convert.dst_cols * 2);
        depth.left = buffer<uint8_t>(depth.rows * depth.cols);
        depth.right = buffer<uint8_t>(depth.rows * depth.cols);
        depth.disp = buffer<uint16_t>(depth.rows * depth.cols);
        // The diagonal words 0, 4 and 8 of the 3x3 row-major camera tables (0, 1) and inverse
        // tables (4, 5) get 1.0, which makes them identity matrices. The distortion tables 2 and 3
        // stay zero.
        for (int i = 0; i < 6; ++i)
            depth.tables[i] = buffer<int32_t>(9);
        for (int camera = 0; camera < 2; ++camera)
            for (int i : {0, 4, 8}) {
                depth.tables[camera][i] = ONE;
                depth.tables[4 + camera][i] = ONE;
            }
    }

public:
    // These are public so the Case lambdas, which take the fixture by reference, can read the
    // valid calls.
    grey_call grey;
    convert_call convert;
    depth_call depth;
};

// Moves the port at FROM of a call to TO.
port_list move(port_list l, size_t from, size_t to)
{
    // The port is copied before the erase, and TO indexes the shortened vector. The list is taken
    // and returned by move, so the integer ports keep pointing into its deque. Example: move(grey,
    // 0, 1) puts port 1 ahead of the command, and the call is refused at index 0.
    const vb_accel_port port = l.ports[from];
    l.ports.erase(l.ports.begin() + from);
    l.ports.insert(l.ports.begin() + to, port);
    return l;
}

TEST_F(AccelModels, ProtocolViolationsAreRefusedAndDropTheCall)
{
    // refused is a position in the delivery order, not a port number. In the depth call the
    // receive of port 12 is delivered last, at index 31, and ports[24] is port 25.
    struct Case {
        std::string what;
        const char* accel;
        std::function<port_list(AccelModels&)> make;
        int refused; // index in the delivery order
    } cases[] = {
        {"no command first", GREY, [](AccelModels& t) { return move(t.grey.ports(), 0, 1); }, 0},
        {"command other than 0", GREY,
         [](AccelModels& t) {
             port_list l = t.grey.ports();
             l.integer(0) = 1;
             return l;
         },
         0},
        {"ports out of order", GREY, [](AccelModels& t) { return move(t.grey.ports(), 3, 2); }, 2},
        {"integer of 2 bytes", GREY,
         [](AccelModels& t) {
             port_list l = t.grey.ports();
             l.ports[1].bytes = 2;
             return l;
         },
         1},
        {"wrong register offset", GREY,
         [](AccelModels& t) {
             port_list l = t.grey.ports();
             l.ports[5].reg = 0x1C;
             return l;
         },
         5},
        {"wrong channel", GREY,
         [](AccelModels& t) {
             port_list l = t.grey.ports();
             l.ports[4].channel = "dm_2:1";
             return l;
         },
         4},
        {"block shorter than its record", GREY,
         [](AccelModels& t) {
             port_list l = t.grey.ports();
             l.ports[4].bytes -= 16;
             return l;
         },
         4},
        {"size that does not fit rows and cols", GREY,
         [](AccelModels& t) {
             port_list l = t.grey.ports();
             l.integer(3) += 1;
             return l;
         },
         4},
        {"destination wider than the source", GREY,
         [](AccelModels& t) {
             grey_call g = t.grey;
             g.dst_cols = 32;
             return g.ports();
         },
         8},
        {"receive in its place by port number", DEPTH,
         [](AccelModels& t) { return move(t.depth.ports(), 31, 12); }, 12},
        {"table outside simulated memory", DEPTH,
         [](AccelModels& t) {
             port_list l = t.depth.ports();
             l.ports[24].phys = 0x10000000; // port 25, the right camera matrix
             return l;
         },
         24},
        {"table of the wrong length", DEPTH,
         [](AccelModels& t) {
             port_list l = t.depth.ports();
             l.ports[23].bytes = 32; // port 24, the left camera matrix
             return l;
         },
         23},
        {"disparities not ndisp_unit x sweepFactor", DEPTH,
         [](AccelModels& t) {
             depth_call d = t.depth;
             d.params[9] = 3;
             return d.ports();
         },
         31},
        {"disparities left over", DEPTH,
         [](AccelModels& t) {
             depth_call d = t.depth;
             d.params[10] = 16;
             return d.ports();
         },
         31},
        {"unknown pre-filter", DEPTH,
         [](AccelModels& t) {
             depth_call d = t.depth;
             d.params[0] = 2;
             return d.ports();
         },
         31},
        {"window sums beyond 16 bits", DEPTH,
         [](AccelModels& t) {
             depth_call d = t.depth;
             d.params[2] = 63;
             return d.ports();
         },
         31},
        {"camera tables of 8 words", DEPTH,
         [](AccelModels& t) {
             depth_call d = t.depth;
             d.cm_size = 8;
             return d.ports();
         },
         31},
        {"disparity picture of other rows", DEPTH,
         [](AccelModels& t) {
             port_list l = t.depth.ports();
             l.integer(9) = 15;
             l.integer(11) = 15 * t.depth.cols;
             l.ports[31].bytes = 15 * t.depth.cols * 2;
             return l;
         },
         31},
        {"output narrower than both pictures", CONVERT,
         [](AccelModels& t) {
             convert_call c = t.convert;
             c.dst_cols = 12;
             return c.ports();
         },
         12},
        {"output on the input's channel", CONVERT,
         [](AccelModels& t) {
             port_list l = t.convert.ports();
             l.ports[12].channel = "dm_1:0";
             return l;
         },
         12},
    };
    // Most depth parameter faults are refused at index 31, the final receive, rather than at the
    // port that carries the bad value. Likewise, a grey size off by one (9 becoming 10) is refused
    // at index 4, the send, not at the size port.
    for (const Case& c : cases) {
        const port_list l = c.make(*this);
        const std::vector<vb_accel_port>& p = l.ports;
        EXPECT_EQ(deliver_all(c.accel, p), c.refused) << c.what;
        // The call is dropped: the next port is refused too, unless it starts a new call.
        if (c.refused + 1 < static_cast<int>(p.size()) && p[c.refused + 1].port != 0) {
            EXPECT_FALSE(vb_accel_deliver(c.accel, p[c.refused + 1])) << c.what;
        }
        // A fresh valid call of the same accelerator must then pass whole. This shows a refusal
        // leaves nothing behind. The call is built from the fixture's members, which the Cases
        // only copied.
        const port_list good = c.accel == GREY    ? grey.ports()
                               : c.accel == DEPTH ? depth.ports()
                                                  : convert.ports();
        EXPECT_EQ(deliver_all(c.accel, good.ports), -1) << "a whole call after: " << c.what;
    }
}

TEST_F(AccelModels, ACommandRestartsTheCall)
{
    // A call cut after 17 ports meets no refusal, so deliver_all gives -1. The full call that
    // follows starts again with command 0 and must complete even though the first call never
    // received its block.
    const port_list l = depth.ports();
    const std::vector<vb_accel_port>& p = l.ports;
    const std::vector<vb_accel_port> half(p.begin(), p.begin() + 17);
    EXPECT_EQ(deliver_all(DEPTH, half), -1);
    EXPECT_EQ(deliver_all(DEPTH, p), -1);
}

TEST_F(AccelModels, ANewBoardDropsACallInProgress)
{
    const port_list l = grey.ports();
    const std::vector<vb_accel_port>& p = l.ports;
    // Four ports are delivered: the command and ports 1 to 3. The call is then waiting for its
    // send.
    EXPECT_EQ(deliver_all(GREY, std::vector<vb_accel_port>(p.begin(), p.begin() + 4)), -1);
    open_board();
    // Reopening the board dropped the half-delivered call, so the send on port 4 now has no call
    // to join.
    EXPECT_FALSE(vb_accel_deliver(GREY, p[4]));
}

TEST_F(AccelModels, GreyExtractionTakesTheLumaOfTheFirstPixelsOfEveryLine)
{
    // The luma differs for every row and column and stays in byte range: at most 37*2 + 5*23 + 1 =
    // 190. Example: pixel (1, 2) is 37 + 10 + 1 = 48. The second byte of each pixel, 200 + x, must
    // never reach the output.
    auto luma = [](int y, int x) { return static_cast<uint8_t>(37 * y + 5 * x + 1); };
    for (int y = 0; y < grey.src_rows; ++y)
        for (int x = 0; x < grey.src_cols; ++x) {
            grey.src[(y * grey.src_cols + x) * 2] = luma(y, x);
            grey.src[(y * grey.src_cols + x) * 2 + 1] = static_cast<uint8_t>(200 + x);
        }
    ASSERT_EQ(deliver_all(GREY, grey.ports().ports), -1);
    // Only 16 of the 24 source pixels of each row are checked, since the destination is 16 columns
    // wide.
    for (int y = 0; y < grey.dst_rows; ++y)
        for (int x = 0; x < grey.dst_cols; ++x)
            ASSERT_EQ(grey.dst[y * grey.dst_cols + x], luma(y, x)) << y << "," << x;
}

TEST_F(AccelModels, OutputConversionShowsDisparityGreyAndBlack)
{
    // Disparities (sixteenths) and the levels the software path shows for them (x 0.125,
    // nearest, halves to even, clamped).
    const uint16_t disparity[2][8] = {{0, 8, 12, 16, 20, 28, 2040, 0xFFFF},
                                      {4, 36, 1000, 2036, 2044, 1, 7, 9}};
    const uint8_t level[2][8] = {{0, 1, 2, 2, 2, 4, 255, 255}, {0, 4, 125, 254, 255, 0, 1, 1}};
    cv::Mat library;
    // The library is checked first, so the model is compared with the rounding OpenCV itself
    // gives. Examples: 12/8 = 1.5 gives 2, 20/8 = 2.5 gives 2, 2044/8 = 255.5 gives 256, which is
    // clamped to 255, and 0xFFFF is clamped to 255.
    cv::Mat(2, 8, CV_16U, const_cast<uint16_t*>(&disparity[0][0])).convertTo(library, CV_8U, 0.125);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(library.at<uint8_t>(y, x), level[y][x]) << "the library's rounding";
            convert.disp[y * 8 + x] = disparity[y][x];
            convert.grey[y * 8 + x] = static_cast<uint8_t>(100 + 10 * y + x);
        }
    // Filling with 0x77 makes each output byte prove it was written, including those of the black
    // columns.
    std::memset(convert.dst, 0x77, convert.rows * convert.dst_cols * 2);
    ASSERT_EQ(deliver_all(CONVERT, convert.ports().ports), -1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < convert.dst_cols; ++x) {
            const uint8_t* pixel = convert.dst + (y * convert.dst_cols + x) * 2;
            // Columns 0 to 7 show the disparity level, columns 8 to 15 the grey pixel, and the
            // rest are black. Example: y = 1, x = 9 expects 100 + 10 + 1 = 111. The second byte is
            // always 128.
            const int want = x < 8 ? level[y][x] : x < 16 ? 100 + 10 * y + (x - 8) : 0;
            EXPECT_EQ(pixel[0], want) << y << "," << x;
            EXPECT_EQ(pixel[1], 128) << y << "," << x;
        }
}

} // namespace
