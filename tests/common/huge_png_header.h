// A PNG file of a few dozen bytes whose header claims 60000 x 60000 grey pixels: the signature,
// IHDR (8-bit grey, no interlace), an empty IDAT and IEND. Structurally complete, so the image
// library reads its header and decides on the claimed size; it holds no picture data. The CRCs
// were computed outside this project (CRC-32 of each chunk's type and data).
#pragma once
#include <fstream>
#include <string>

constexpr int HUGE_PNG_SIDE = 60000;

inline std::string huge_png_header_bytes(bool correct_crc = true)
{
    const unsigned char bytes[] = {
        0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
        0, 0, 0, 13, 'I', 'H', 'D', 'R',
        0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, // 60000, 60000
        8, 0, 0, 0, 0,
        0xA5, 0xB9, 0x2A, static_cast<unsigned char>(correct_crc ? 0x9E : 0x9F),
        0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E,
        0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82,
    };
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline bool write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}
