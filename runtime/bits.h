// Bit patterns of single-precision values, as the guest stores them.
#pragma once
#include <bit>
#include <cstdint>

inline uint32_t kt_float_bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float kt_bits_float(uint32_t b) { return std::bit_cast<float>(b); }
