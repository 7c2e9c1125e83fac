// ap_uint<N>: an unsigned integer of N bits kept in exactly N / 8 bytes, least significant byte
// first, with no padding, so an array of them is the packed memory words the hardware reads.
// Built from a 64-bit value (zero-extended or truncated to N bits); read back as a 64-bit value
// where N <= 64.
#pragma once
#include <cstdint>

template <int N>
class ap_uint {
    static_assert(N > 0 && N % 8 == 0 && N <= 128, "ap_uint holds 8 to 128 bits in whole bytes");

public:
    static constexpr int BYTES = N / 8;

    ap_uint() = default;
    ap_uint(uint64_t v)
    {
        for (int i = 0; i < BYTES; ++i)
            bytes_[i] = static_cast<uint8_t>(i < 8 ? v >> (8 * i) : 0);
    }

    operator uint64_t() const { return to_uint64(); }
    uint64_t to_uint64() const
    {
        static_assert(N <= 64, "only words of up to 64 bits read back as a 64-bit value");
        uint64_t v = 0;
        for (int i = 0; i < BYTES; ++i)
            v |= static_cast<uint64_t>(bytes_[i]) << (8 * i);
        return v;
    }

private:
    uint8_t bytes_[BYTES] = {};
};

static_assert(sizeof(ap_uint<8>) == 1 && sizeof(ap_uint<24>) == 3 && sizeof(ap_uint<128>) == 16,
              "ap_uint<N> is exactly N / 8 bytes");
