// The D9 oracle: for the fields of the shot list (KT_D9_SHOT) it draws the
// field's GPU frame in software with the scene model's own vertex program,
// as a reference of what the GPU path should produce, and writes what it
// learnt: a per-draw table, the plane of the draw that owns each canvas
// pixel with its flags, with KT_D9_ORA_TRIS a triangle-owner plane and a
// per-vertex trace, with KT_D9_ORA_VCOL a picture of the interpolated
// vertex colour; two summary lines go to standard error. Every file goes
// to one dump folder. Meant for single fields: it makes and frees its
// planes at every call.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"

constexpr float k_d9_oracle_near = 0.125f;
constexpr int k_d9_shot_most = 64;
constexpr int k_d9_oracle_rows = 384;
constexpr int k_d9_oracle_width_default = 496;

// The fields of a shot list: decimal numbers separated by commas; it stops
// at the text's end, after the 64th number or after a number not followed
// by a comma (text that is not a number reads 0). Answers the count.
int r3d_d9_shot_parse(const char* text, uint64_t out[k_d9_shot_most]);
// 1 when the field is in KT_D9_SHOT's list (parsed at the first call).
[[nodiscard]] int r3d_d9_shot_listed(uint64_t field);

// One field's picture and dumps; width below 1 is 496.
void r3d_d9_oracle(const r3d_frame_t* build, uint64_t field, int width, int32_t ranges, uint64_t vertices, int whole,
                   float near_w);
// The shot list and the oracle handed to the D9 core's producer.
void r3d_d9_oracle_install();
// The folder every dump goes to ("" or null: the current one).
void r3d_d9_oracle_folder(const char* folder);

// ---- tests ----

// The shot list unread again, the folder the current one.
void r3d_d9_oracle_reset();
