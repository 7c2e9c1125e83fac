// The hardware-function runtime on the virtual board: buffers, tick counter, transfers, queues,
// and its opening with the signal handlers.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "board_fixture.h"
#include "huge_png_header.h"
#include "plat/memdev.h"
#include "runtime/hw_runtime.h"
#include "vboard/accel.h"
#include "vboard/clock.h"
#include "vboard/memory.h"
#include "test_dir.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Each case opens a fresh board with its faults and makes one 4096-byte allocation per entry of
// refused. A fault "alloc:N" is expected to refuse only the Nth call since that opening: with
// {"alloc:1", "alloc:3"} calls 1 and 3 return null, and calls 2 and 4 succeed.
TEST(RuntimeBuffers, AllocationFaultRefusesOnlyTheNamedCall)
{
    struct Case {
        std::vector<std::string> faults;
        // Counted from 1 after open_board; the length of this list sets how many allocations the
        // case makes.
        std::vector<bool> refused; // per call since the board opened
    } cases[] = {
        {{}, {false, false, false}},
        {{"alloc:2"}, {false, true, false}},
        {{"alloc:1", "alloc:3"}, {true, false, true, false}},
    };
    for (const Case& c : cases) {
        open_board(c.faults); // the count starts again with each board
        for (size_t i = 0; i < c.refused.size(); ++i) {
            void* p = sds_alloc_non_cacheable(4096);
            EXPECT_EQ(p == nullptr, c.refused[i])
                << "call " << i + 1 << " with " << c.faults.size() << " faults";
            // A refused call gives null. Any other pointer must be a buffer the board knows,
            // covering all 4096 bytes asked for.
            if (p) {
                EXPECT_TRUE(vb_is_buffer(p, 4096));
            }
        }
    }
}

// sds_free is expected to release only a pointer to the start of a live buffer. Null, stack
// memory, an address inside a buffer and host memory of the frame-buffer store are all ignored.
// Freeing the same buffer twice is accepted.
TEST(RuntimeBuffers, FreeReleasesBuffersAndIgnoresEverythingElse)
{
    open_board();
    auto* buffer = static_cast<uint8_t*>(sds_alloc_non_cacheable(1000));
    auto* other = static_cast<uint8_t*>(sds_alloc_non_cacheable(1000));
    ASSERT_TRUE(buffer && other);
    int on_stack = 0;
    sds_free(nullptr);
    sds_free(&on_stack);
    sds_free(other + 8); // inside a buffer, not its start
    sds_free(vb_phys(VB_FB_PHYS_BASE, VB_FB_STORE_SIZE));
    // None of the ignored calls may have released other, not even the one pointing 8 bytes into
    // it.
    EXPECT_TRUE(vb_is_buffer(other, 1000));

    sds_free(buffer);
    // A length of 1 asks whether the buffer's first byte still belongs to any buffer.
    EXPECT_FALSE(vb_is_buffer(buffer, 1));
    sds_free(buffer); // a second hand-back, as shared image records do at exit
    // The repeated free must leave the other live buffer intact.
    EXPECT_TRUE(vb_is_buffer(other, 1000));
    sds_free(other);
    EXPECT_FALSE(vb_is_buffer(other, 1));
}

// The counter gains 21 ticks per 20 ns of board time, that is 1.05 per ns, rounded down. So 1 ns
// gives 1 tick, not 1.05, and 20 ns gives exactly 21.
TEST(RuntimeClock, TicksAtTheRateOfBoardTime)
{
    struct Case {
        uint64_t ns;
        unsigned long long ticks;
    } cases[] = {
        {0, 0},
        {1, 1},
        {20, 21},
        {VB_NS_PER_S, 1050000000ULL},
        {1000000000000000000ULL, 1050000000000000000ULL}, // 31 years: ns * 21 would overflow
    };
    // A fresh board per case. Only the difference across the sleep is compared, so the counter's
    // starting value does not matter. In the last case 1e18 * 21 is 2.1e19, beyond the 1.8e19 an
    // unsigned 64-bit value holds.
    for (const Case& c : cases) {
        open_board();
        const unsigned long long start = sds_clock_counter();
        vb_sleep_ns(c.ns);
        EXPECT_EQ(sds_clock_counter() - start, c.ticks) << c.ns << " ns";
    }
}

// A small accelerator: port 0 takes a 4-byte integer, port 1 a 64-byte block, port 2 gives a
// 64-byte block, port 3 takes a 36-byte table by reference.
constexpr size_t FAKE_BLOCK = 64;
constexpr size_t FAKE_TABLE = 36;

// What the model has seen: one entry per port access in call order, and the number of resets.
struct fake_accel_state {
    int resets = 0;
    std::vector<vb_accel_port> ports;
};
// The handler and reset are registered as plain functions, so their record lives in this global.
// The fixture zeroes it before each test.
fake_accel_state fake;

// Records the access, then accepts it only when its kind and byte count are the ones its port
// expects. The tests expect each refusal to surface as "Wait failed" when the handle is waited.
bool fake_handler(const vb_accel_port& p)
{
    fake.ports.push_back(p);
    switch (p.port) {
    case 0:
        return p.kind == VB_ACCEL_VALUE && p.bytes == 4;
    case 1:
        return p.kind == VB_ACCEL_SEND && p.bytes == FAKE_BLOCK;
    case 2:
        if (p.kind != VB_ACCEL_RECEIVE || p.bytes != FAKE_BLOCK)
            return false;
        // Filling a received block with 0xAB lets a test see that the model wrote straight into
        // the caller's memory.
        std::memset(p.host, 0xAB, p.bytes);
        return true;
    case 3:
        return p.kind == VB_ACCEL_TABLE && p.bytes == FAKE_TABLE;
    }
    // Any port number other than 0 to 3 is refused.
    return false;
}

// ModelsAreResetOnANewBoard expects one reset per board opening, not one per transfer.
void fake_reset()
{
    ++fake.resets;
}

// Ports 1 and 2 are each reached through both movers. The model sees the same port either way, so
// only the mover's rules on addresses tell those cases apart.
const cf_port_t CMD{"rt_fake", 0, CF_MOVER_REGISTER};
const cf_port_t IN_SIMPLE{"rt_fake", 1, CF_MOVER_SIMPLE_DMA};
const cf_port_t IN_SG{"rt_fake", 1, CF_MOVER_SG_DMA};
const cf_port_t OUT_SIMPLE{"rt_fake", 2, CF_MOVER_SIMPLE_DMA};
const cf_port_t OUT_SG{"rt_fake", 2, CF_MOVER_SG_DMA};
const cf_port_t TABLE{"rt_fake", 3, CF_MOVER_REGISTER};
// No model is registered under this name, so every transfer to it fails.
const cf_port_t NO_MODEL{"rt_nobody", 0, CF_MOVER_REGISTER};

class RuntimeTransfers : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        // fake is zeroed after registering, so nothing counted during registration or earlier
        // tests is left in it.
        vb_accel_register("rt_fake", fake_handler, fake_reset);
        fake = fake_accel_state();
        buffer = static_cast<uint8_t*>(sds_alloc_non_cacheable(4096));
        ASSERT_NE(buffer, nullptr);
        // Maps stores 0 and 1 of the frame-buffer range through the memory device. Only store 0 is
        // registered with sds_mmap, so store 1 stands for mapped memory the runtime was never told
        // of.
        const int fd = mem_dev_open("/dev/mem", O_RDWR | O_SYNC);
        store = map_store(fd, 0);
        unregistered = map_store(fd, 1);
        ASSERT_NE(store, MAP_FAILED);
        ASSERT_NE(unregistered, MAP_FAILED);
        // Registering succeeds by handing back the same virtual address.
        ASSERT_EQ(sds_mmap(phys_of_store(0), VB_FB_STORE_SIZE, store), store);
    }

    // Stores lie back to back from VB_FB_PHYS_BASE. For example, k = 1 gives VB_FB_PHYS_BASE +
    // VB_FB_STORE_SIZE.
    static void* phys_of_store(int k)
    {
        return reinterpret_cast<void*>(VB_FB_PHYS_BASE + k * VB_FB_STORE_SIZE);
    }
    static uint8_t* map_store(int fd, int k)
    {
        return static_cast<uint8_t*>(mem_dev_mmap(nullptr, VB_FB_STORE_SIZE, PROT_READ | PROT_WRITE,
                                                  MAP_SHARED, fd,
                                                  VB_FB_PHYS_BASE + k * VB_FB_STORE_SIZE));
    }

    // A transfer that succeeds, and one that fails; their handles are for queueing.
    static cf_request_handle_t good()
    {
        // A 4-byte integer to port 0, which the handler accepts. The handle is returned unwaited,
        // for a test to wait on or queue.
        int32_t value = 0;
        cf_request_handle_t h;
        cf_send_i(&CMD, &value, 4, &h);
        return h;
    }
    static cf_request_handle_t bad()
    {
        int32_t value = 0;
        cf_request_handle_t h;
        // The same integer sent to an accelerator with no model.
        cf_send_i(&NO_MODEL, &value, 4, &h);
        return h;
    }

    // 4096 bytes from sds_alloc_non_cacheable.
    uint8_t* buffer = nullptr;
    // Registered store 0.
    uint8_t* store = nullptr;
    // Store 1, mapped but not registered.
    uint8_t* unregistered = nullptr;
};

// Stderr is captured only around cf_wait, so each case's failure must be reported by the wait, as
// exactly one "Wait failed" line. Simple DMA accepts only allocated buffers, even refusing a
// registered store. Scatter-gather accepts either, but not an unregistered store. A block must lie
// wholly inside: buffer + 4096 - 32 with 64 bytes runs 32 bytes past the end.
TEST_F(RuntimeTransfers, WaitReportsEveryViolation)
{
    // Ordinary host memory, neither an allocated buffer nor a store.
    std::vector<uint8_t> heap(4096);
    int32_t value = 7;
    enum op { SEND, REF, RECEIVE };
    struct Case {
        const char* what;
        op how;
        const cf_port_t* port;
        void* buf;
        size_t len;
        bool fails;
    } cases[] = {
        {"integer", SEND, &CMD, &value, 4, false},
        {"integer of wrong size", SEND, &CMD, &value, 8, true},
        {"no model", SEND, &NO_MODEL, &value, 4, true},
        {"simple DMA from a buffer", SEND, &IN_SIMPLE, buffer, FAKE_BLOCK, false},
        {"simple DMA, wrong byte count", SEND, &IN_SIMPLE, buffer, FAKE_BLOCK - 1, true},
        {"simple DMA outside any buffer", SEND, &IN_SIMPLE, heap.data(), FAKE_BLOCK, true},
        {"simple DMA from a registered store", SEND, &IN_SIMPLE, store, FAKE_BLOCK, true},
        {"simple DMA past the buffer's end", SEND, &IN_SIMPLE, buffer + 4096 - 32, FAKE_BLOCK,
         true},
        {"scatter-gather from a registered store", SEND, &IN_SG, store + 1000, FAKE_BLOCK, false},
        {"scatter-gather from a buffer", SEND, &IN_SG, buffer, FAKE_BLOCK, false},
        {"scatter-gather from an unregistered store", SEND, &IN_SG, unregistered, FAKE_BLOCK, true},
        {"scatter-gather past the store's end", SEND, &IN_SG, store + VB_FB_STORE_SIZE - 32,
         FAKE_BLOCK, true},
        {"receive into a store", RECEIVE, &OUT_SG, store, FAKE_BLOCK, false},
        {"receive outside any buffer on simple DMA", RECEIVE, &OUT_SIMPLE, heap.data(),
         FAKE_BLOCK, true},
        {"receive on a register port", RECEIVE, &CMD, buffer, 4, true},
        {"table in a buffer", REF, &TABLE, buffer, FAKE_TABLE, false},
        {"table outside any buffer", REF, &TABLE, heap.data(), FAKE_TABLE, true},
        {"table on a DMA port", REF, &IN_SG, buffer, FAKE_BLOCK, true},
    };
    for (const Case& c : cases) {
        cf_request_handle_t h;
        if (c.how == SEND)
            cf_send_i(c.port, c.buf, c.len, &h);
        else if (c.how == REF)
            cf_send_ref_i(c.port, c.buf, c.len, &h);
        else
            cf_receive_i(c.port, c.buf, c.len, &h);
        CaptureStderr();
        cf_wait(h);
        EXPECT_EQ(GetCapturedStderr(), c.fails ? "Wait failed\n" : "") << c.what;
    }
}

// No wait is made: the received bytes are expected in the store as soon as cf_receive_i returns.
// Bytes 64 to 127 become 0xAB, while byte 128 keeps its 0.
TEST_F(RuntimeTransfers, ModelsSeeTheBlocksInPlace)
{
    cf_request_handle_t h;
    cf_receive_i(&OUT_SG, store + 64, FAKE_BLOCK, &h);
    EXPECT_EQ(store[64], 0xAB);
    EXPECT_EQ(store[64 + FAKE_BLOCK - 1], 0xAB);
    EXPECT_EQ(store[64 + FAKE_BLOCK], 0);

    // A table sent by reference reaches the model as both the caller's pointer and its physical
    // address. It is ports[1] because SetUp emptied the record and the receive was entry 0.
    cf_send_ref_i(&TABLE, buffer + 8, FAKE_TABLE, &h);
    uint64_t phys = 0;
    ASSERT_TRUE(vb_host_to_phys(buffer + 8, &phys));
    ASSERT_EQ(fake.ports.size(), 2u);
    EXPECT_EQ(fake.ports[1].phys, phys);
    EXPECT_EQ(fake.ports[1].host, buffer + 8);
}

// The second wait on a handle fails, and so does a wait on a default-constructed one, each with
// its own line.
TEST_F(RuntimeTransfers, AHandleIsWaitedOnce)
{
    const cf_request_handle_t h = good();
    CaptureStderr();
    cf_wait(h);
    cf_wait(h);
    cf_wait(cf_request_handle_t());
    EXPECT_EQ(GetCapturedStderr(), "Wait failed\nWait failed\n");
}

TEST_F(RuntimeTransfers, ModelsAreResetOnANewBoard)
{
    (void)good();
    // Taken after the first transfer, so any reset the fixture's board caused at first use is
    // already counted.
    const int before = fake.resets;
    (void)good();
    EXPECT_EQ(fake.resets, before);
    open_board();
    (void)good();
    (void)good();
    EXPECT_EQ(fake.resets, before + 1);
}

// sds_insert_req queues a call of n transfers under an id, and sds_wait(id) completes that id's
// oldest call. Traced: id 1 gives the all-good call (""); id 0 gives one (one failure), then two
// (two failures), then nothing. Ids 1 and 7, now empty or never used, print nothing.
TEST_F(RuntimeTransfers, QueuesCompleteOldestCallFirstAndIndependently)
{
    // Each call is told apart by the number of its failed transfers.
    cf_request_handle_t one[] = {good(), bad(), good()};
    cf_request_handle_t two[] = {bad(), good(), bad()};
    cf_request_handle_t none[] = {good()};
    sds_insert_req(0, one, 3);
    sds_insert_req(1, none, 1);
    sds_insert_req(0, two, 3);

    const std::string once = "Wait failed\n", twice = once + once;
    struct Step {
        unsigned id;
        std::string stderr_text;
    } steps[] = {{1, ""}, {0, once}, {0, twice}, {0, ""}, {1, ""}, {7, ""}};
    for (const Step& s : steps) {
        CaptureStderr();
        sds_wait(s.id);
        EXPECT_EQ(GetCapturedStderr(), s.stderr_text) << "wait on " << s.id;
    }
}

// Filling id 0 to SDS_QUEUE_LIMIT is silent. The next call is refused with a line naming 2048
// calls, and its transfers are waited at once, so its failed transfer's line appears now rather
// than later.
TEST_F(RuntimeTransfers, AFullQueueRefusesTheCallAndWaitsForItAtOnce)
{
    CaptureStderr();
    for (unsigned i = 0; i < SDS_QUEUE_LIMIT; ++i) {
        cf_request_handle_t h[] = {good()};
        sds_insert_req(0, h, 1);
    }
    EXPECT_EQ(GetCapturedStderr(), "");

    cf_request_handle_t refused[] = {bad()};
    CaptureStderr();
    sds_insert_req(0, refused, 1);
    const std::string text = GetCapturedStderr();
    EXPECT_NE(text.find("2048 calls"), std::string::npos) << text;
    EXPECT_NE(text.find("Wait failed\n"), std::string::npos) << text;

    CaptureStderr();
    // LIMIT queued good calls, then one wait on the emptied queue, all silent. This shows the
    // refused call was never queued.
    for (unsigned i = 0; i <= SDS_QUEUE_LIMIT; ++i)
        sds_wait(0);
    cf_request_handle_t other[] = {good()};
    sds_insert_req(1, other, 1); // the other id has room all along
    sds_wait(1);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// A call queued on the old board must be gone after open_board, so waiting on its id prints
// nothing.
TEST_F(RuntimeTransfers, QueuesStartEmptyOnANewBoard)
{
    cf_request_handle_t h[] = {bad()};
    sds_insert_req(0, h, 1);
    open_board();
    CaptureStderr();
    sds_wait(0);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// A virtual address outside the simulated memory is refused. With a null virtual address, store
// 1's physical range returns the mapping SetUp already made of it.
TEST_F(RuntimeTransfers, OnlySimulatedMemoryRegisters)
{
    int on_stack = 0;
    EXPECT_EQ(sds_mmap(phys_of_store(0), 16, &on_stack), nullptr);
    EXPECT_EQ(sds_mmap(reinterpret_cast<void*>(0x10000000), 16, nullptr), nullptr);
    EXPECT_EQ(sds_mmap(phys_of_store(1), VB_FB_STORE_SIZE, nullptr), unregistered);
}

// The opening runs in a child process, with the settings of each case.
void use_settings(const char* clock, const char* faults)
{
    // Clears the settings some cases give, so a child never inherits them from the test's
    // environment. It then sets the clock, the faults and a media directory under the test
    // directory.
    for (const char* name : {"VBOARD_SOURCE", "VBOARD_SIGNAL", "VBOARD_MONITOR"})
        unsetenv(name);
    setenv("VBOARD_CLOCK", clock, 1);
    setenv("VBOARD_FAULTS", faults, 1);
    setenv("VBOARD_MEDIA", test_dir("runtime_media").c_str(), 1);
}

// Registered after opening in the signal test. Its line would break that test's anchored pattern,
// so a signal's exit must skip atexit handlers.
void announce_exit_handler()
{
    std::fputs("exit handlers ran\n", stderr);
}

// Anchored at both ends: stderr must hold exactly this one line.
const char USER_PATTERN[] = "^Application Terminated by User\n$";
const char MEMORY_PATTERN[] =
    "^ERROR: application performed illegal memory access and is being terminated\n$";

// Each child opens the runtime with one bad setting. It must exit with 255, printing that
// setting's line and then "ERROR: unable to open xlnk".
TEST(RuntimeOpenDeathTest, OpeningFailuresEndWithStatus255)
{
    // The threadsafe style runs each death test in a freshly started copy of the test program, not
    // in a fork of the current one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Root may write anywhere, so directories that cannot be made or written lie under a regular
    // file, or are taken by a directory where a file must go.
    const std::string files = test_dir("files");
    const std::string file = files + "/runtime_regular_file";
    std::fclose(std::fopen(file.c_str(), "w"));
    const std::string monitor = test_dir("runtime_monitor");
    // A directory where the rig file must be written, so the write fails with "Is a directory".
    mkdir((monitor + "/rig.yml").c_str(), 0755);
    const std::string media = test_dir("runtime_media_calib_file");
    // A regular file where the calib directory must be made, so making it fails with "Not a
    // directory".
    std::fclose(std::fopen((media + "/calib").c_str(), "w"));
    const std::string xlnk = "\nERROR: unable to open xlnk\n$";
    // 1 << 20 is 1,048,576 characters. The expected line quotes the first 4096 and then "...".
    const std::string huge_value(1 << 20, 'a');
    const std::string shown = std::string(4096, 'a') + "...";
    // Judged from its header: decoding what it claims would raise a library error.
    const std::string huge = files + "/runtime_huge.png";
    write_bytes(huge, huge_png_header_bytes());
    struct Case {
        const char* clock;
        const char* faults;
        std::string stderr_pattern;
        // Applied in the child after use_settings, so a case's value replaces the default given
        // there.
        std::vector<std::pair<const char*, std::string>> settings = {};
    } cases[] = {
        {"sometimes", "",
         "^VBOARD_CLOCK must be realtime or virtual, not 'sometimes'\n"
         "ERROR: unable to open xlnk\n$"},
        {"virtual", "alloc:0",
         "^VBOARD_FAULTS: unknown fault 'alloc:0'\nERROR: unable to open xlnk\n$"},
        {"virtual", "xlnk", "^injected fault xlnk[^\n]*\nERROR: unable to open xlnk\n$"},
        // The receiver measures the active width and height in 13-bit fields (8191 at most) and
        // the TMDS clock in a 16-bit field of 1/128 MHz (511.99 MHz); 4096 x 4096 with reduced
        // blanking is 4256 x 4127 pixels a frame, 526.94 MHz at 30 frames a second.
        {"virtual", "",
         "^VBOARD_SIGNAL=99999x99999: the receiver's 13-bit active-width field holds at most "
         "8191 pixels, not 99999" + xlnk,
         {{"VBOARD_SIGNAL", "99999x99999"}}},
        {"virtual", "",
         "^VBOARD_SIGNAL=8192x8192: the receiver's 13-bit active-width field holds at most 8191 "
         "pixels, not 8192" + xlnk,
         {{"VBOARD_SIGNAL", "8192x8192"}}},
        {"virtual", "",
         "^VBOARD_SIGNAL=8192x1: the receiver's 13-bit active-width field holds at most 8191 "
         "pixels, not 8192" + xlnk,
         {{"VBOARD_SIGNAL", "8192x1"}}},
        {"virtual", "",
         "^VBOARD_SIGNAL=1x8192: the receiver's 13-bit active-height field holds at most 8191 "
         "lines, not 8192" + xlnk,
         {{"VBOARD_SIGNAL", "1x8192"}}},
        {"virtual", "",
         "^VBOARD_SIGNAL=4096x4096: the receiver's 16-bit TMDS-clock field holds at most 511.99 "
         "MHz, not 526.94 MHz" + xlnk,
         {{"VBOARD_SIGNAL", "4096x4096"}}},
        {"virtual", "",
         "^VBOARD_MEDIA=" + file + "/media: cannot create " + file + "/media: Not a directory" +
             xlnk,
         {{"VBOARD_MEDIA", file + "/media"}}},
        {"virtual", "",
         "^VBOARD_MEDIA=" + media + ": cannot create " + media + "/calib: Not a directory" + xlnk,
         {{"VBOARD_MEDIA", media}}},
        {"virtual", "",
         "^VBOARD_MONITOR=" + file + "/monitor: cannot create " + file +
             "/monitor: Not a directory" + xlnk,
         {{"VBOARD_MONITOR", file + "/monitor"}}},
        {"virtual", "",
         "^VBOARD_MONITOR=" + monitor + ": cannot write " + monitor + "/rig.yml: Is a directory" +
             xlnk,
         {{"VBOARD_MONITOR", monitor}}},
        {"virtual", "",
         "^VBOARD_SOURCE=sbs:" + huge + ": the picture " + huge +
             " is 60000 x 60000, not 3840 x 1080" + xlnk,
         {{"VBOARD_SOURCE", "sbs:" + huge}}},
        // Values of a megabyte: each gets its bad-setting line, quoting 4096 characters (the
        // longest path the host opens) and "...".
        {"virtual", "", "^VBOARD_CLOCK must be realtime or virtual, not '" + shown + "'" + xlnk,
         {{"VBOARD_CLOCK", huge_value}}},
        {"virtual", "",
         "^VBOARD_SOURCE must be rig, none, pairs:DIR or sbs:FILE, not '" + shown + "'" + xlnk,
         {{"VBOARD_SOURCE", huge_value}}},
        // A directory or file of that name cannot be opened.
        {"virtual", "", "^VBOARD_SOURCE=pairs:aaaa[^\n]*" + xlnk,
         {{"VBOARD_SOURCE", "pairs:" + huge_value}}},
        {"virtual", "", "^VBOARD_SOURCE=sbs:aaaa[^\n]*" + xlnk,
         {{"VBOARD_SOURCE", "sbs:" + huge_value}}},
        {"virtual", "",
         "^VBOARD_SIGNAL must be ok, nolock, interlaced, hdcp or WIDTHxHEIGHT, not '" +
             std::string(4096, '1') + "...'" + xlnk,
         {{"VBOARD_SIGNAL", std::string(1 << 20, '1')}}},
        {"virtual", "",
         "^VBOARD_SIGNAL must be ok, nolock, interlaced, hdcp or WIDTHxHEIGHT, not '1x" +
             std::string(4094, '1') + "...'" + xlnk,
         {{"VBOARD_SIGNAL", "1x" + std::string(1 << 20, '1')}}},
        {"virtual", "",
         "^VBOARD_MEDIA=/" + std::string(4095, 'a') + "...: cannot create /" +
             std::string(4095, 'a') + "...: File name too long" + xlnk,
         {{"VBOARD_MEDIA", "/" + huge_value}}},
        {"virtual", "",
         "^VBOARD_MONITOR=/" + std::string(4095, 'a') + "...: cannot create /" +
             std::string(4095, 'a') + "...: File name too long" + xlnk,
         {{"VBOARD_MONITOR", "/" + huge_value}}},
        {"virtual", "",
         "^VBOARD_FRAME_FD must be a file descriptor number, not '" + std::string(4096, '3') +
             "...'" + xlnk,
         {{"VBOARD_FRAME_FD", std::string(1 << 20, '3')}}},
        {"virtual", "", "^VBOARD_FAULTS: unknown fault '" + shown + "'" + xlnk,
         {{"VBOARD_FAULTS", "xlnk," + huge_value}}},
    };
    // Every cut-off quote is 4096 characters long. For example, "1x" plus 4094 ones, or "/" plus
    // 4095 letters.
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                use_settings(c.clock, c.faults);
                for (const auto& [name, value] : c.settings)
                    setenv(name, value.c_str(), 1);
                sds_runtime_open();
            },
            ::testing::ExitedWithCode(255), c.stderr_pattern)
            << c.clock << " " << c.faults;
}

// After opening, interrupt, quit and terminate end as a termination by the user, while SIGSEGV and
// SIGBUS end as an illegal memory access. Every case exits with 255.
TEST(RuntimeOpenDeathTest, SignalsEndWithTheirMessageAndStatus255)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int signo;
        const char* stderr_pattern;
    } cases[] = {
        {SIGINT, USER_PATTERN},     {SIGQUIT, USER_PATTERN},  {SIGTERM, USER_PATTERN},
        {SIGSEGV, MEMORY_PATTERN}, {SIGBUS, MEMORY_PATTERN},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                use_settings("virtual", "");
                sds_runtime_open();
                std::atexit(announce_exit_handler); // must not run from a signal
                raise(c.signo);
            },
            ::testing::ExitedWithCode(255), c.stderr_pattern)
            << strsignal(c.signo);
}

TEST(RuntimeOpenDeathTest, AnIllegalAccessIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A write to a page mapped with no access raises SIGSEGV in the opened runtime.
    EXPECT_EXIT(
        {
            use_settings("virtual", "");
            sds_runtime_open();
            void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(page) = 1;
        },
        ::testing::ExitedWithCode(255), MEMORY_PATTERN);
}

// Each level keeps a page of its own alive, so the recursion runs off the end of the stack
// long before the bound that keeps the compiler from calling it endless.
int deepen(int level)
{
    volatile char page[4096];
    page[level % sizeof page] = static_cast<char>(level);
    if (level == 1 << 30)
        return page[0];
    // The addition after the recursive call uses this frame's page, so the call cannot be turned
    // into a jump that reuses the frame.
    return deepen(level + 1) + page[(level * 7) % sizeof page];
}

TEST(RuntimeOpenDeathTest, AStackOverflowIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fault comes from exhausting the stack, yet the memory line is still expected. Printing
    // the result keeps the recursion's value in use.
    EXPECT_EXIT(
        {
            use_settings("virtual", "");
            sds_runtime_open();
            std::printf("%d\n", deepen(0));
        },
        ::testing::ExitedWithCode(255), MEMORY_PATTERN);
}

TEST(RuntimeOpenDeathTest, StandardOutputIsUnbuffered)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Stdout is redirected to a temporary file and 10 characters are printed with no newline.
    // Reading the file at offset 0 finds all 10 only if nothing was held back, and _exit then
    // skips any flush at exit.
    EXPECT_EXIT(
        {
            use_settings("virtual", "");
            sds_runtime_open();
            FILE* file = std::tmpfile();
            dup2(fileno(file), STDOUT_FILENO);
            std::printf("no newline");
            char seen[16] = {};
            const ssize_t n = pread(fileno(file), seen, sizeof seen - 1, 0);
            std::fprintf(stderr, "stdout had %zd bytes\n", n);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^stdout had 10 bytes\n$");
}

} // namespace
