// The memory-device and register seams on the virtual board.
#include <fcntl.h>
#include <sys/mman.h>

#include "board_fixture.h"
#include "hw/vdma_regs.h"
#include "plat/media.h"
#include "plat/memdev.h"
#include "plat/regio.h"
#include "vboard/memory.h"

namespace {

// SeamsTest adds nothing to BoardTest, so each TEST_F below runs on the board that fixture
// prepares.
class SeamsTest : public BoardTest {};

TEST_F(SeamsTest, OnlyKnownRangesMap)
{
    int fd = mem_dev_open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    struct Case {
        off_t offset;
        size_t len;
        bool maps;
    } cases[] = {
        {0x80000000, 4096, true},                  // I2C controller
        {0x80010000, 4096, true},                  // timing controller
        {0x80020000, 4096, true},                  // video DMA
        {0x80030000, 4096, false},                 // nothing there
        {0x20000000, 0x1000000, true},             // frame store 0
        {0x27000000, 0x1000000, true},             // frame store 7
        {0x27000000, 0x1000001, false},            // past the last store
        {0x28000000, 4096, false},                 // after the stores
        {0x00000000, 4096, false},                 // low memory
        {0x20000010, 4096, false},                 // not page aligned
    };
    // Each mapping that succeeds is unmapped at once, so no case holds a mapping while the next
    // one is tried.
    for (const Case& c : cases) {
        void* p = mem_dev_mmap(nullptr, c.len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, c.offset);
        // The offset prints in hex on failure. A store mapping must stay inside the stores:
        // 0x27000000 plus 0x1000000 ends at 0x28000000 and maps, one byte more is refused.
        EXPECT_EQ(p != MAP_FAILED, c.maps) << std::hex << c.offset;
        if (p != MAP_FAILED) {
            EXPECT_EQ(mem_dev_munmap(p, c.len), 0);
        }
    }
    EXPECT_EQ(mem_dev_close(fd), 0);
}

TEST_F(SeamsTest, OtherDevicesNeverOpen)
{
    EXPECT_LT(mem_dev_open("/dev/kmem", O_RDWR), 0);
}

TEST_F(SeamsTest, FrameStoreMappingIsTheSimulatedMemory)
{
    int fd = mem_dev_open("/dev/mem", O_RDWR | O_SYNC);
    auto* store = static_cast<uint8_t*>(
        mem_dev_mmap(nullptr, 0x1000000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x21000000));
    ASSERT_NE(store, MAP_FAILED);
    store[5] = 0x5A;
    // Byte 5 of the mapping at 0x21000000 is physical address 0x21000005, where vb_phys reads the
    // simulated memory back.
    EXPECT_EQ(vb_phys(0x21000005, 1)[0], 0x5A);
}

TEST(SeamsFaults, InjectedFailures)
{
    // The "open" fault makes opening the memory device fail.
    open_board({"open"});
    EXPECT_LT(mem_dev_open("/dev/mem", O_RDWR | O_SYNC), 0);

    // "map:vtc" refuses the timing controller's range and "unmap:fb3" lets frame store 3 map but
    // fails its unmap; the I2C range stays unaffected.
    open_board({"map:vtc", "unmap:fb3"});
    int fd = mem_dev_open("/dev/mem", O_RDWR | O_SYNC);
    EXPECT_EQ(mem_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0x80010000), MAP_FAILED);
    void* iic = mem_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0x80000000);
    EXPECT_NE(iic, MAP_FAILED);
    // Frame store n starts at 0x20000000 + n * 0x1000000, so store 3 is at 0x23000000.
    void* fb3 = mem_dev_mmap(nullptr, 0x1000000, PROT_READ, MAP_SHARED, fd, 0x23000000);
    ASSERT_NE(fb3, MAP_FAILED);
    EXPECT_EQ(mem_dev_munmap(fb3, 0x1000000), -1);
    EXPECT_EQ(mem_dev_munmap(iic, 4096), 0);
}

TEST_F(SeamsTest, MediaPathsFollowTheBoardDirectory)
{
    const std::string root = vboard_settings().media;
    EXPECT_EQ(media_path("/media/calib/info.txt"), root + "/calib/info.txt");
    EXPECT_EQ(media_path("/media"), root);
    // Only the whole component "/media" is rewritten, so "/mediax/a" passes through unchanged.
    EXPECT_EQ(media_path("/mediax/a"), "/mediax/a");
    EXPECT_EQ(media_path("/tmp/a"), "/tmp/a");
}

using SeamsDeathTest = SeamsTest;

TEST_F(SeamsDeathTest, DirectRegisterAccessCrashes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int fd = mem_dev_open("/dev/mem", O_RDWR | O_SYNC);
    void* p = mem_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x80020000);
    ASSERT_NE(p, MAP_FAILED);
    volatile uint32_t* regs = static_cast<volatile uint32_t*>(p);
    // VDMA_PARKPTR / 4 turns the byte offset into a 32-bit word index. A plain read through the
    // mapping must kill the process, while reg_read32 on the same address returns.
    EXPECT_DEATH({ (void)regs[VDMA_PARKPTR / 4]; }, "");
    // Through the seam the same register answers.
    (void)reg_read32(reinterpret_cast<UINTPTR>(p) + VDMA_PARKPTR);
}

} // namespace
