// Screenshots of the canvas, dumps of the graphics memories, the maths
// probe and a software single-precision square root.
#pragma once

// Writes the canvas as a binary PPM file; 1 on success, 0 when there is no
// canvas or the file cannot be written.
[[nodiscard]] int kaltorrecomp_screenshot(const char* path);
// The same, answering why it failed: 0 when written, else an errno (ENODATA
// when there is no canvas to write). The file is replaced whole or not at
// all: a failed write leaves what stood at the path and no temporary file.
[[nodiscard]] int kt_screenshot_write(const char* path);
// Writes "<stem>_<part>.bin" for each graphics memory; 1 when all succeeded.
[[nodiscard]] int kaltorrecomp_dump_scene(const char* stem);
void kt_libm_probe();
// The correctly rounded square root, with integer arithmetic only.
float kt_sqrtf(float x);
