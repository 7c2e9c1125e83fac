// Opens a fresh virtual board in virtual time for each test, with the faults the test names.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vboard/board.h"

inline void open_board(const std::vector<std::string>& faults = {}, vb_settings s = vb_settings())
{
    s.realtime = false;
    s.faults = faults;
    if (s.media == "./media")
        s.media = ::testing::TempDir() + "vboard_media";
    std::string error;
    ASSERT_TRUE(vboard_open(s, &error)) << error;
}

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override { open_board(); }
};
