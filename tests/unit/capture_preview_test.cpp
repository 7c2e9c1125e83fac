// The capture's live preview: each camera view at a quarter of its size, 480 x 270, at the top
// left of its half of the shown store, and nothing else of the store touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "calibration.h"
#include "fb_ctrl.h"

namespace {

constexpr size_t STORE_WORDS = 4096; // two-byte pixels per frame-store line
constexpr size_t LINES = 1080;
constexpr size_t VIEW_WIDTH = 1920;
constexpr size_t PREVIEW_WIDTH = 480, PREVIEW_HEIGHT = 270; // a quarter of 1920 x 1080
constexpr uint16_t UNTOUCHED = 0xA5A5;
constexpr u32 IN_STORE = 3, SHOWN_STORE = 6;

// The luma of view V in the 4 x 4 block (bx, by): constant over each block, so the quarter-size
// preview shows exactly it; no chessboard in it, so nothing is drawn over it.
uint8_t block_luma(int view, size_t bx, size_t by)
{
    return static_cast<uint8_t>(20 + (bx * 5 + by * 11 + view * 97) % 200);
}

TEST(CapturePreview, QuarterSizeViewsAtTheTopLeftOfEachHalf)
{
    std::vector<uint16_t> in(LINES * STORE_WORDS, 0x8000);
    for (size_t y = 0; y < LINES; ++y)
        for (int view = 0; view < 2; ++view)
            for (size_t x = 0; x < VIEW_WIDTH; ++x)
                in[y * STORE_WORDS + view * VIEW_WIDTH + x] = 0x8000 | block_luma(view, x / 4, y / 4);
    std::vector<uint16_t> shown(LINES * STORE_WORDS, UNTOUCHED);
    UINTPTR stores[8] = {};
    stores[IN_STORE] = reinterpret_cast<UINTPTR>(in.data());
    stores[SHOWN_STORE] = reinterpret_cast<UINTPTR>(shown.data());
    const fb_id_t before = fb_id;
    fb_id.inputFrame = IN_STORE;
    fb_id.readingFrame = SHOWN_STORE;

    EXPECT_FALSE(show_previews(stores));
    fb_id = before;

    size_t wrong = 0;
    for (size_t y = 0; y < LINES; ++y)
        for (size_t x = 0; x < STORE_WORDS; ++x) {
            const int view = x < VIEW_WIDTH ? 0 : 1;
            const size_t px = x - view * VIEW_WIDTH;
            const bool inside = x < 2 * VIEW_WIDTH && px < PREVIEW_WIDTH && y < PREVIEW_HEIGHT;
            const uint16_t want = inside ? (0x8000 | block_luma(view, px, y)) : UNTOUCHED;
            if (shown[y * STORE_WORDS + x] != want && wrong++ < 5)
                ADD_FAILURE() << "line " << y << " pixel " << x << ": 0x" << std::hex
                              << shown[y * STORE_WORDS + x] << " instead of 0x" << want;
        }
    EXPECT_EQ(wrong, 0u);
}

} // namespace
