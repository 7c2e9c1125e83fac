// Opens a fresh virtual board in virtual time for each test, with the faults the test names.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>

#include "plat/memdev.h"
#include "plat/types.h"
#include "vboard/board.h"
#include "test_dir.h"

inline void open_board(const std::vector<std::string>& faults = {}, vb_settings s = vb_settings())
{
    s.realtime = false;
    s.faults = faults;
    if (s.media == "./media")
        s.media = test_dir("vboard_media");
    std::string error;
    ASSERT_TRUE(vboard_open(s, &error)) << error;
}

// Opens the board on a fresh medium of the running test with its calib/ made; the host path of
// calib/.
inline std::string open_board_with_calib_dir()
{
    vb_settings settings;
    settings.media = test_dir("media");
    const std::string calib = settings.media + "/calib";
    std::filesystem::create_directories(calib);
    open_board({}, settings);
    return calib;
}

// Maps the 4 KiB register window of the device at PHYS as start-up does; 0 when that fails.
inline UINTPTR map_device_window(u32 phys)
{
    const int fd = mem_dev_open("/dev/mem", O_RDWR | O_SYNC);
    void* p = mem_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, phys);
    mem_dev_close(fd);
    return p == MAP_FAILED ? 0 : reinterpret_cast<UINTPTR>(p);
}

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override { open_board(); }
};
