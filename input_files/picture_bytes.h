// The byte layouts of the picture formats the reader understands, shared by the header reader
// and the structural checks: the formats' own constants and byte order helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t PNG_IHDR_LENGTH = 13;
constexpr uint32_t PNG_MAX_SIDE = 0x7FFFFFFF;
constexpr uint32_t PNG_CRC_POLYNOMIAL = 0xEDB88320; // reflected, as PNG's CRC-32 uses it
constexpr size_t PNG_CHUNK_OVERHEAD = 12;            // length, type, CRC

constexpr uint8_t JPEG_MARK = 0xFF;
constexpr uint8_t JPEG_SOI = 0xD8, JPEG_EOI = 0xD9, JPEG_SOS = 0xDA;
constexpr uint8_t JPEG_TEM = 0x01, JPEG_RST0 = 0xD0, JPEG_RST7 = 0xD7;
constexpr uint8_t JPEG_SOF0 = 0xC0, JPEG_SOF15 = 0xCF;
constexpr uint8_t JPEG_DHT = 0xC4, JPEG_JPG = 0xC8, JPEG_DAC = 0xCC; // in the SOF range, no frame
constexpr int JPEG_MAX_MARKERS = 256;

constexpr uint32_t BMP_CORE_HEADER = 12, BMP_INFO_HEADER = 40;

// Exactly n bytes from offset `at`; false past the end of the bytes.
inline bool read_at(const std::string& bytes, size_t at, uint8_t* into, size_t n)
{
    if (at > bytes.size() || n > bytes.size() - at)
        return false;
    std::memcpy(into, bytes.data() + at, n);
    return true;
}

inline uint32_t big_endian16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

inline uint32_t big_endian32(const uint8_t* p)
{
    return big_endian16(p) << 16 | big_endian16(p + 2);
}

inline uint32_t little_endian16(const uint8_t* p)
{
    return uint32_t(p[1]) << 8 | p[0];
}

inline uint32_t little_endian32(const uint8_t* p)
{
    return little_endian16(p + 2) << 16 | little_endian16(p);
}

