// Placeholder: the test picture for every source, until the stereo rig and the file sources exist.
#include "vboard/input_picture.h"

#include "vboard/test_picture.h"

bool vb_input_picture_open(const vb_settings&, std::string*)
{
    return true;
}

void vb_input_picture_draw(uint8_t* dst, uint32_t line_bytes, uint32_t lines, size_t stride,
                           uint64_t frame)
{
    vb_test_picture_draw(dst, line_bytes, lines, stride, frame);
}
