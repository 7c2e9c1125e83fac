// ap_fixed<W, I>: a signed W-bit two's-complement fixed-point number with I integer bits (sign
// included) and W - I fraction bits, stored in the smallest integer that holds W bits (so
// ap_fixed<32,12> is one 32-bit word, as the hardware reads it from memory).
//
// From a double: the stored integer is floor(2^(W-I) * x) taken modulo 2^W and read as signed,
// that is truncation toward minus infinity and wrap-around on overflow, for every finite x,
// however large. Infinities give 0. A NaN is refused: a message on standard error and exit
// status 1. To a double: the stored integer divided by 2^(W-I).
#pragma once
#include <cmath>
#include <cstdint>
#include <type_traits>

// Writes "[E] ap_fixed<W, ...>: trying to assign NaN to fixed point value." and exits with 1.
[[noreturn]] void ap_fixed_refuse_nan(int width);

namespace ap_detail {

// floor(m * 2^k) modulo 2^64, for an integer m with |m| < 2^63 (no shift by 64 or more).
inline uint64_t floor_scaled_mod64(int64_t m, int k)
{
    if (k >= 64)
        return 0;
    if (k >= 0)
        return static_cast<uint64_t>(m) << k;
    if (k <= -63)
        return m < 0 ? ~uint64_t{0} : 0;
    // Floor division by 2^-k, written without shifting a negative value.
    const uint64_t magnitude = m < 0 ? static_cast<uint64_t>(-(m + 1)) : static_cast<uint64_t>(m);
    const uint64_t quotient = magnitude >> -k;
    return m < 0 ? ~quotient : quotient; // ~q == -q - 1, the floor of a negative quotient
}

template <int W>
using storage_t =
    std::conditional_t<W <= 8, int8_t,
                       std::conditional_t<W <= 16, int16_t,
                                          std::conditional_t<W <= 32, int32_t, int64_t>>>;

} // namespace ap_detail

template <int W, int I>
class ap_fixed {
    static_assert(W >= 1 && W <= 64, "ap_fixed holds 1 to 64 bits");
    static_assert(W - I >= 0 && W - I <= 64, "ap_fixed has 0 to 64 fraction bits");

public:
    using storage_type = ap_detail::storage_t<W>;
    static constexpr int FRAC_BITS = W - I;

    ap_fixed() = default;
    ap_fixed(double x) : v_(from_double(x)) {}

    operator double() const { return to_double(); }
    double to_double() const { return std::ldexp(static_cast<double>(v_), -FRAC_BITS); }
    // The stored two's-complement integer.
    storage_type raw() const { return v_; }

private:
    static storage_type from_double(double x)
    {
        if (std::isnan(x))
            ap_fixed_refuse_nan(W);
        if (std::isinf(x) || x == 0)
            return 0;
        int exponent = 0;
        const double mantissa = std::frexp(x, &exponent); // x = mantissa * 2^exponent
        // x * 2^FRAC_BITS = m * 2^k with m an integer of at most 53 bits.
        const int64_t m = static_cast<int64_t>(std::ldexp(mantissa, 53));
        const uint64_t wrapped = ap_detail::floor_scaled_mod64(m, exponent - 53 + FRAC_BITS);
        // Keep the low W bits and read them as signed.
        const uint64_t sign = uint64_t{1} << (W - 1);
        const uint64_t low = W == 64 ? wrapped : wrapped & ((sign << 1) - 1);
        return static_cast<storage_type>(low >= sign ? -static_cast<int64_t>(~low & (sign - 1)) - 1
                                                     : static_cast<int64_t>(low));
    }

    storage_type v_ = 0;
};
