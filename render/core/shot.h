// Screenshots of the back buffer: which fields KT_D3D_SHOT asks for, and
// the writer that reads the back buffer back and writes it as a binary PPM
// (the picture composition takes them after drawing, before presenting).
#pragma once
#include <cstdint>
#include <vector>

// At most this many field numbers are listed.
constexpr int k_shot_fields = 64;

// KT_D3D_SHOT: up to 64 field numbers separated by commas, read once.
[[nodiscard]] int shot_wanted(uint64_t field);
// Reads the core's back buffer back and writes it as a binary PPM through
// a rewrite that never leaves a half-written file: 1 when written, 0 with
// a log line when it could not be read or written.
int shot_write(const char* path);
// The PPM of width x height pixels (blue in bits 0-7, red in 16-23, rows
// top first): "P6\n%u %u\n255\n", then red, green, blue bytes.
[[nodiscard]] std::vector<uint8_t> shot_ppm(const uint32_t* pixels, uint32_t width, uint32_t height);
