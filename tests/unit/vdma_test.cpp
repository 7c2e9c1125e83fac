// The video DMA driver against the board's DMA model.
#include <cstdio>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "hw/vdma_regs.h"
#include "plat/regio.h"
#include "vboard/clock.h"
#include "vboard/vdma_model.h"
#include "vdma.h"

namespace {

// RX names the channel that writes incoming pictures to memory (the model's s2mm) and TX the one
// that reads them out (mm2s); model() and status() follow the same mapping.
constexpr u16 RX = VDMA_DIR_WRITE;
constexpr u16 TX = VDMA_DIR_READ;
constexpr UINTPTR FB_BASE = 0x20000000;
// 3840 pixels of 2 bytes are 7680 bytes, and the next power of two is 8192; vdma_align_stride
// derives the stride this way.
constexpr u32 STRIDE = 8192;
// 1200 stored lines of 8192 bytes are 9830400 bytes, and the next power of two is 0x1000000 (16
// MiB). This is the spacing of the eight stores from FB_BASE.
constexpr u32 STORE = 0x1000000;

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Both results are the smallest power of two that holds the product, with a floor. The stride is
// at least 1024 (width 0 or 1 still gives 1024, and 513 x 2 = 1026 gives 2048). The store size is
// at least 0x40000. A product past 2^31 gives VDMA_ALIGN_TOO_BIG.
TEST(VdmaAlign, PowersOfTwoWithinRange)
{
    // stride and store are the expected results for the same pair, read as different quantities by
    // each function.
    struct Case {
        u32 a, b, stride, store;
    } cases[] = {
        // a and b: width and pixel bytes for the stride, height and stride for the store size.
        {3840, 2, 8192, 0x40000},     {1920, 2, 4096, 0x40000},
        {512, 2, 1024, 0x40000},      {513, 2, 2048, 0x40000},
        {0, 2, 1024, 0x40000},        {1, 1, 1024, 0x40000},
        {1200, 8192, 0x8000, 0x1000000}, {0x80000, 0x100, 0x8000000, 0x8000000},
        {0x40000000, 2, 0x80000000, 0x80000000}, {0x8000, 0x10000, 0x10000, 0x80000000},
        // Beyond 2^31 no 32-bit power of two holds the size.
        {0x40000001, 2, VDMA_ALIGN_TOO_BIG, VDMA_ALIGN_TOO_BIG},
        {0xFFFFFFFF, 0xFFFFFFFF, VDMA_ALIGN_TOO_BIG, VDMA_ALIGN_TOO_BIG},
        {0x10000, 0x10000, 0x20000000, VDMA_ALIGN_TOO_BIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " x " << c.b);
        // vdma_align_stride takes its pixel size as a u8, so pairs whose b exceeds 0xFF test only
        // the store size.
        if (c.b <= 0xFF) {
            EXPECT_EQ(vdma_align_stride(c.a, static_cast<u8>(c.b)), c.stride);
        }
        EXPECT_EQ(vdma_align_storage_size(c.a, c.b), c.store);
    }
}

// Each test drives the driver's set-up functions on a vdma_t filled by open(), and reads back both
// the mapped registers and the model's channel state.
class VdmaChannels : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open({})); }
    // Releases the register window mapped by the last open().
    void TearDown() override { unmap(); }

    // A fresh board with the given faults, the window mapped, the instance initialised and the
    // record filled as start-up fills it (both channels: 3840 x 1080 at offset 0).
    void open(const std::vector<std::string>& faults)
    {
        // Each case reopens the board, so the previous mapping is released first. Otherwise every
        // case would leak a window.
        unmap();
        open_board(faults);
        base = map_device_window(VDMA_PHYS_BASE);
        ASSERT_NE(base, 0u);
        XAxiVdma_Config* cfg = XAxiVdma_LookupConfig(0);
        ASSERT_NE(cfg, nullptr);
        // Starts from an empty record so that setups, offsets and sizes from an earlier case
        // cannot leak into the next.
        v = vdma_t{};
        ASSERT_EQ(XAxiVdma_CfgInitialize(&v.inst, cfg, base), VDMA_RESULT_OK);
        v.fb_base = FB_BASE;
        v.fb_num = 8;
        // With 2-byte pixels this gives the 8192-byte stride and the 16 MiB store of the constants
        // above.
        v.storage_res = {3840, 1200};
        v.rx_pix_bytes = v.tx_pix_bytes = 2;
        v.rx_timing.res = v.tx_timing.res = {3840, 1080};
    }

    // Unmaps one 4096-byte page. Base is cleared afterwards, so a second call, such as TearDown
    // after a failed open, does nothing.
    void unmap()
    {
        if (base) {
            EXPECT_EQ(mem_dev_munmap(reinterpret_cast<void*>(base), 4096), 0);
        }
        base = 0;
    }

    // The accessors below let one table of cases run against either direction's record fields and
    // model channel.
    int init(u16 dir) { return dir == RX ? vdma_rx_init(&v) : vdma_tx_init(&v); }
    vdma_resolution_t& res(u16 dir) { return dir == RX ? v.rx_timing.res : v.tx_timing.res; }
    vdma_frame_offset_t& offset(u16 dir) { return dir == RX ? v.rx_offset : v.tx_offset; }
    XAxiVdma_DmaSetup& setup(u16 dir) { return dir == RX ? v.rx_setup : v.tx_setup; }
    static vb_vdma_channel& model(u16 dir) { return dir == RX ? vb_vdma.s2mm : vb_vdma.mm2s; }
    u32 status(u16 dir)
    {
        return reg_read32(base + (dir == RX ? VDMA_S2MM_DMASR : VDMA_MM2S_DMASR));
    }

    // Runs a set-up and returns its printout.
    std::string init_output(u16 dir, int* result)
    {
        // The set-up prints only when it refuses or fails, so empty output means success.
        CaptureStdout();
        *result = init(dir);
        return GetCapturedStdout();
    }

    UINTPTR base = 0;
    vdma_t v{};
};

TEST_F(VdmaChannels, SetUpProgramsTheChannelAndStartsIt)
{
    struct Case {
        u16 dir;
        vdma_resolution_t res;
        vdma_frame_offset_t offset;
    } cases[] = {
        {RX, {3840, 1080}, {0, 0}},
        {TX, {3840, 1080}, {0, 0}},
        {RX, {1920, 1080}, {4, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.dir == RX ? "RX " : "TX ") << c.res.x << "x"
                                        << c.res.y << " at " << c.offset.x << "," << c.offset.y);
        ASSERT_NO_FATAL_FAILURE(open({}));
        res(c.dir) = c.res;
        offset(c.dir) = c.offset;
        int result = -1;
        EXPECT_EQ(init_output(c.dir, &result), "");
        EXPECT_EQ(result, 0);

        // This is the byte offset of the picture inside each store. For offset {4, 2} it is 2 x
        // 8192 + 4 x 2 = 16392 bytes.
        const u32 first = c.offset.y * STRIDE + c.offset.x * 2;
        const vb_vdma_channel& ch = model(c.dir);
        for (u32 k = 0; k < 8; ++k) {
            // Store k starts at FB_BASE + first + k x 16 MiB, both in the model's registers and in
            // the driver's setup record.
            EXPECT_EQ(ch.start_addr[k], FB_BASE + first + k * STORE) << "store " << k;
            EXPECT_EQ(setup(c.dir).FrameStoreStartAddr[k], FB_BASE + first + k * STORE);
        }
        EXPECT_EQ(ch.vsize, c.res.y);
        EXPECT_EQ(ch.hsize, c.res.x * 2);
        // The register packs stride and frame delay, so reading back exactly 8192 also shows the
        // delay field is 0.
        EXPECT_EQ(ch.strd_frmdly, STRIDE); // frame delay 0
        // Only the write channel selects a frame-sync source (TUSER). The read channel's control
        // word has none of those bits.
        const u32 expected_cr =
            VDMA_CR_RUN | VDMA_CR_CIRCULAR | VDMA_CR_GENLOCK | VDMA_CR_GENLOCK_SRC |
            (c.dir == RX ? VDMA_FSYNC_S2MM_TUSER << VDMA_CR_FSYNC_SRC_SHIFT : 0);
        EXPECT_EQ(ch.cr, expected_cr);
        EXPECT_TRUE(ch.started);
        EXPECT_EQ(status(c.dir) & VDMA_SR_HALTED, 0u);
        // Setting up one direction must leave the other channel unstarted.
        EXPECT_FALSE(model(c.dir == RX ? TX : RX).started);
        EXPECT_EQ(setup(c.dir).VertSizeInput, static_cast<int>(c.res.y));
        EXPECT_EQ(setup(c.dir).Stride, static_cast<int>(STRIDE));
    }
}

// The picture must fit the store in bytes: lines (with the vertical offset) at the stride within
// the store size, line bytes (with the horizontal offset) within the stride. The size line shows
// the two figures of the comparison that failed.
TEST_F(VdmaChannels, SizeCheckRefusesWhatDoesNotFitBeforeTouchingAnything)
{
    struct Case {
        u16 dir;
        vdma_resolution_t storage, res;
        vdma_frame_offset_t offset;
        bool fits;
        // nullptr when the picture fits and nothing is printed.
        const char* size_line; // second message line of a refusal
    } cases[] = {
        {RX, {3840, 1200}, {3840, 1080}, {0, 0}, true, nullptr},
        {RX, {3840, 1200}, {3840, 1200}, {0, 0}, true, nullptr}, // exact fit
        // Fewer pixels than the store but past its end: 2160 lines of 8192 bytes > 16 MiB.
        {RX, {3840, 1200}, {1920, 2160}, {0, 0}, false,
         "\tFrame store 3840x1200 (16777216 B) < Input 1920x2160 (17694720 B)\n"},
        {TX, {3840, 1200}, {1920, 2160}, {0, 0}, false,
         "\tFrame store 3840x1200 (16777216 B) < Output 1920x2160 (17694720 B)\n"},
        // Wider than the store with fewer pixels: fits while a line fits the stride.
        {RX, {3840, 1200}, {4096, 1000}, {0, 0}, true, nullptr},
        {RX, {3840, 1200}, {4100, 1000}, {0, 0}, false,
         "\tFrame store 3840x1200 (8192 B) < Input 4100x1000 (8200 B)\n"},
        // Offsets count: 8080 and 8192 bytes of a line fit, 8200 do not; 2048 lines fit, 2049
        // do not.
        {RX, {3840, 1200}, {3840, 1080}, {200, 0}, true, nullptr},
        {RX, {3840, 1200}, {3840, 1080}, {256, 0}, true, nullptr},
        {RX, {3840, 1200}, {3840, 1080}, {260, 0}, false,
         "\tFrame store 3840x1200 (8192 B) < Input 3840x1080 (8200 B)\n"},
        {TX, {3840, 1200}, {3840, 1080}, {0, 968}, true, nullptr},
        {TX, {3840, 1200}, {3840, 1080}, {0, 969}, false,
         "\tFrame store 3840x1200 (16777216 B) < Output 3840x1080 (16785408 B)\n"},
        // A storage resolution whose stride has no 32-bit size: the store counts as 0 bytes.
        {RX, {0x40000001, 1}, {16, 16}, {0, 0}, false,
         "\tFrame store 1073741825x1 (0 B) < Input 16x16 (32 B)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.dir == RX ? "RX " : "TX ") << c.res.x << "x"
                                        << c.res.y << " at " << c.offset.x << "," << c.offset.y
                                        << " in " << c.storage.x << "x" << c.storage.y);
        ASSERT_NO_FATAL_FAILURE(open({}));
        v.storage_res = c.storage;
        res(c.dir) = c.res;
        offset(c.dir) = c.offset;
        // The board clock advances on every register access, so an unchanged clock after a refusal
        // proves no register was read or written.
        const uint64_t before = vb_now_ns(); // every register access takes board time
        int result = -1;
        const std::string out = init_output(c.dir, &result);
        // A fitting case only needs to succeed and start; the size line applies to refusals alone.
        if (c.fits) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(model(c.dir).started);
            continue;
        }
        // Refusals return 1 and print an error line followed by the size line. For 1920x2160, 2160
        // lines x 8192 = 17694720 bytes exceed 16777216. For an x offset of 260, (3840 + 260) x 2
        // = 8200 bytes exceed the 8192 stride.
        EXPECT_EQ(result, 1);
        const std::string error_line = "\n\tERROR: Frame store is not big enaugh!\n";
        EXPECT_EQ(out, error_line + c.size_line);
        EXPECT_EQ(vb_now_ns(), before);
        // The refusal comes before the setup record is filled, so it keeps its zeroed values.
        EXPECT_EQ(setup(c.dir).VertSizeInput, 0);
        EXPECT_EQ(setup(c.dir).FrameStoreStartAddr[0], 0u);
    }
}

TEST_F(VdmaChannels, OnlyTheEightStoresOfTheEngineAreTaken)
{
    // Only exactly eight stores pass (the fixture's value). Counts below (0, 7) and above (9, 32,
    // 33) are refused before any register access.
    for (u32 fb_num : {0u, 7u, 9u, 32u, 33u}) {
        for (u16 dir : {RX, TX}) {
            ASSERT_NO_FATAL_FAILURE(open({}));
            v.fb_num = fb_num;
            const uint64_t before = vb_now_ns();
            int result = -1;
            char expected[64];
            std::snprintf(expected, sizeof expected, "Cannot use %u VDMA %s frame stores ... ",
                          fb_num, dir == RX ? "RX" : "TX");
            EXPECT_EQ(init_output(dir, &result), expected);
            EXPECT_EQ(result, 1);
            EXPECT_EQ(vb_now_ns(), before);
            EXPECT_EQ(setup(dir).VertSizeInput, 0);
        }
    }
}

TEST_F(VdmaChannels, FailingStepReportsAndLeavesTheChannelAsItStopped)
{
    struct Case {
        std::vector<std::string> faults;
        u16 dir;
        u32 lines;    // picture height
        // A 2-byte offset moves every start address off a multiple of 8, which fails the address
        // step after configuration.
        u32 offset_x; // pixels; 1 pixel = 2 bytes, not a multiple of 8
        // Empty when the set-up is expected to succeed.
        const char* message;
        bool configured, addressed, started;
    } cases[] = {
        {{}, RX, 0, 0, "Cannot configure VDMA RX channel ... ", false, false, false},
        {{}, TX, 0, 0, "Cannot configure VDMA TX channel ... ", false, false, false},
        {{}, RX, 1080, 1, "Cannot set VDMA RX FB addresses ... ", true, false, false},
        {{}, TX, 1080, 1, "Cannot set VDMA TX FB addresses ... ", true, false, false},
        {{"vdma-halted:s2mm"}, RX, 1080, 0, "Cannot start VDMA RX transfer ... ", true, true,
         false},
        {{"vdma-halted:mm2s"}, TX, 1080, 0, "Cannot start VDMA TX transfer ... ", true, true,
         false},
        {{"vdma-no-fsync"}, RX, 1080, 0, "Cannot set VDMA RX fsync ... ", true, true, true},
        // The output channel has no frame-sync step.
        {{"vdma-no-fsync"}, TX, 1080, 0, "", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_NO_FATAL_FAILURE(open(c.faults));
        // Zero lines make the configuration step fail. 1080 lines pass it, so the listed fault
        // picks the later step that fails.
        res(c.dir).y = c.lines;
        offset(c.dir).x = c.offset_x;
        int result = -1;
        EXPECT_EQ(init_output(c.dir, &result), c.message);
        // Any printed message means failure (1); no message means success (0).
        EXPECT_EQ(result, *c.message ? 1 : 0);
        const vb_vdma_channel& ch = model(c.dir);
        // Nonzero model registers show how far the driver got: hsize after configuring, the first
        // address after addressing, started after the start step.
        EXPECT_EQ(ch.hsize != 0, c.configured);
        EXPECT_EQ(ch.start_addr[0] != 0, c.addressed);
        EXPECT_EQ(ch.started, c.started);
        // The genlock source is chosen only after every driver step has succeeded.
        EXPECT_EQ((ch.cr & VDMA_CR_GENLOCK_SRC) != 0, result == 0);
    }
}

TEST_F(VdmaChannels, StopAndStartOneChannel)
{
    // Both channels are started, so stopping one can be seen not to halt the other.
    ASSERT_EQ(vdma_rx_init(&v), 0);
    ASSERT_EQ(vdma_tx_init(&v), 0);
    EXPECT_EQ(vdma_rx_stop(&v.inst), 0);
    EXPECT_NE(status(RX) & VDMA_SR_HALTED, 0u);
    EXPECT_EQ(status(TX) & VDMA_SR_HALTED, 0u);
    EXPECT_EQ(vdma_rx_start(&v.inst), 0);
    EXPECT_EQ(status(RX) & VDMA_SR_HALTED, 0u);
    EXPECT_EQ(vdma_tx_stop(&v.inst), 0);
    EXPECT_NE(status(TX) & VDMA_SR_HALTED, 0u);
    EXPECT_EQ(vdma_tx_start(&v.inst), 0);
    EXPECT_EQ(status(TX) & VDMA_SR_HALTED, 0u);

    // With the write channel stuck halted, set-up starts nothing, and a later start also reports
    // 1.
    ASSERT_NO_FATAL_FAILURE(open({"vdma-halted:s2mm"}));
    CaptureStdout();
    vdma_rx_init(&v); // configured, fails to start
    GetCapturedStdout();
    EXPECT_EQ(vdma_rx_start(&v.inst), 1);
}

TEST_F(VdmaChannels, ClearingWritesExactlyTheErrorBits)
{
    ASSERT_EQ(vdma_rx_init(&v), 0);
    ASSERT_EQ(vdma_tx_init(&v), 0);
    // Every status bit from 4 to 16 set: the bits outside a channel's error mask must stay.
    vb_vdma.s2mm.errors = vb_vdma.mm2s.errors = 0x1FFF0;
    vdma_clr_errors(&v);
    // Clearing writes only the channel's own error mask, so the other bits stay. The channels keep
    // running afterwards.
    EXPECT_EQ(vb_vdma.s2mm.errors, 0x1FFF0u & ~VDMA_S2MM_ERR_MASK);
    EXPECT_EQ(vb_vdma.mm2s.errors, 0x1FFF0u & ~VDMA_MM2S_ERR_MASK);
    for (u16 dir : {RX, TX}) {
        EXPECT_EQ(status(dir) & VDMA_SR_HALTED, 0u);
        EXPECT_TRUE(model(dir).cr & VDMA_CR_RUN);
    }
}

// One status error bit: s2mm picks the channel, bit is its value in that channel's status
// register, and line is what vdma_check_err prints for it.
struct ErrorBit {
    bool s2mm;
    u32 bit;
    const char* line;
};

// In the order they are listed.
const ErrorBit error_bits[] = {
    {true, 0x4000, "\tS2MM_DMASR - ErrIrq\n\r"},
    {true, 0x8000, "\tS2MM_DMASR - EOLLateErr\n\r"},
    {true, 0x0800, "\tS2MM_DMASR - SOFLateErr\n\r"},
    {true, 0x0400, "\tS2MM_DMASR - SGDecErr\n\r"},
    {true, 0x0200, "\tS2MM_DMASR - SGSlvErr\n\r"},
    {true, 0x0100, "\tS2MM_DMASR - EOLEarlyErr\n\r"},
    {true, 0x0080, "\tS2MM_DMASR - SOFEarlyErr\n\r"},
    {true, 0x0040, "\tS2MM_DMASR - DMADecErr\n\r"},
    {true, 0x0020, "\tS2MM_DMASR - DMASlvErr\n\r"},
    {true, 0x0010, "\tS2MM_DMASR - DMAIntErr\n\r"},
    {false, 0x4000, "\tMM2S_DMASR - ErrIrq\n\r"},
    {false, 0x0400, "\tMM2S_DMASR - SGDecErr\n\r"},
    {false, 0x0200, "\tMM2S_DMASR - SGSlvErr\n\r"},
    {false, 0x0080, "\tMM2S_DMASR - SOFEarlyErr\n\r"},
    {false, 0x0040, "\tMM2S_DMASR - DMADecErr\n\r"},
    {false, 0x0020, "\tMM2S_DMASR - DMASlvErr\n\r"},
    {false, 0x0010, "\tMM2S_DMASR - DMAIntErr\n\r"},
};

// vdma_check_err prints this line first, then one line per error bit found, then the clearing line
// only when some bit was found.
const char* const CHECKING = "VDMA - Checking Error Flags\n\r";
const char* const CLEARING = "AXI_VDMA - Clearing Error Flags\n\r";

TEST_F(VdmaChannels, CheckErrListsEachErrorBitAndClearsIt)
{
    for (const ErrorBit& e : error_bits) {
        SCOPED_TRACE(e.line);
        vb_vdma.s2mm.errors = e.s2mm ? e.bit : 0;
        vb_vdma.mm2s.errors = e.s2mm ? 0 : e.bit;
        CaptureStdout();
        const u32 mask = vdma_check_err(&v);
        EXPECT_EQ(GetCapturedStdout(), std::string(CHECKING) + e.line + CLEARING);
        // The returned mask holds S2MM bits shifted up 16 and MM2S bits as they are. For example,
        // S2MM ErrIrq 0x4000 becomes 0x40000000.
        EXPECT_EQ(mask, e.s2mm ? e.bit << 16 : e.bit);
        // Checking also clears what it reported, on both channels.
        EXPECT_EQ(vb_vdma.s2mm.errors | vb_vdma.mm2s.errors, 0u);
    }

    vb_vdma.s2mm.errors = VDMA_S2MM_ERR_MASK;
    vb_vdma.mm2s.errors = VDMA_MM2S_ERR_MASK;
    std::string all = CHECKING;
    for (const ErrorBit& e : error_bits)
        all += e.line;
    all += CLEARING;
    CaptureStdout();
    // The upper half 0xCFF0 is the sum of the ten S2MM bits above. The lower half 0x46F0 is the
    // sum of the seven MM2S bits.
    EXPECT_EQ(vdma_check_err(&v), 0xCFF046F0u);
    EXPECT_EQ(GetCapturedStdout(), all);
}

TEST_F(VdmaChannels, CheckErrIgnoresBitsOutsideTheErrorMasks)
{
    // Both channels halted (after reset) and the input channel's late-error bits set on the
    // output channel, where they are not errors.
    vb_vdma.mm2s.errors = VDMA_SR_EOL_EARLY_ERR | VDMA_SR_SOF_LATE_ERR | VDMA_SR_EOL_LATE_ERR;
    // Right after reset both channels report halted. Halted is not an error bit, so it must not be
    // listed.
    ASSERT_NE(status(RX) & VDMA_SR_HALTED, 0u);
    const uint64_t before = vb_now_ns();
    CaptureStdout();
    EXPECT_EQ(vdma_check_err(&v), 0u);
    EXPECT_EQ(GetCapturedStdout(), CHECKING);
    // With nothing found, the check costs exactly two status reads of board time and writes
    // nothing to clear.
    EXPECT_EQ(vb_now_ns() - before, 2 * VB_POLL_NS); // the two status reads, no write
}

TEST_F(VdmaChannels, RegisterDump)
{
    ASSERT_EQ(vdma_rx_init(&v), 0);
    ASSERT_EQ(vdma_tx_init(&v), 0);
    CaptureStdout();
    vdma_print_registers(&v);
    const std::string out = GetCapturedStdout();

    std::vector<std::string> lines;
    // Splits the dump on "\n\r". Any text after the last separator is dropped, which the final
    // check rules out.
    for (size_t at = 0, end; (end = out.find("\n\r", at)) != std::string::npos; at = end + 2)
        lines.push_back(out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 24u);
    char header[64];
    std::snprintf(header, sizeof header, "VDMA - Registers (addr = %p):",
                  reinterpret_cast<void*>(base));
    EXPECT_EQ(lines[0], header);
    // Separator lines divide the header, the write registers, the read registers and the status
    // registers.
    for (size_t k : {2u, 11u, 20u, 23u})
        EXPECT_EQ(lines[k], "\t ----------------") << "line " << k;
    EXPECT_EQ(lines[1], "\t PARKPTR          = 0x00000000");
    // The S2MM and MM2S control words differ by 0x40, matching the frame-sync source bits that
    // only the write channel's control word carries in the set-up test.
    EXPECT_EQ(lines[3], "\t S2MM_DMACR       = 0x000000CB");
    EXPECT_EQ(lines[5], "\t S2MM_STRD_FRMDLY = 0x00002000");
    // 0x1E00 is 7680 bytes (3840 x 2), and 0x438 below is 1080 lines.
    EXPECT_EQ(lines[9], "\t S2MM_HSIZE       = 0x00001E00");
    EXPECT_EQ(lines[10], "\t S2MM_VSIZE       = 0x00000438");
    EXPECT_EQ(lines[12], "\t MM2S_DMACR       = 0x0000008B");
    // Store 2 begins at 0x20000000 + 2 x 0x1000000.
    EXPECT_EQ(lines[17], "\t MM2S_START_ADDR2 = 0x22000000");
    // Reads 0 here, as no transfer has yet reported a size.
    EXPECT_EQ(lines[21], "\t S2MM_HSIZE_STATUS= 0x00000000");
    EXPECT_EQ(out.substr(out.size() - 2), "\n\r");
}

} // namespace
