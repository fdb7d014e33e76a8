// Screenshots, scene dumps, the maths probe and the software square root.
#include "runtime/diag/shot.h"

#include "runtime/ppc/bits.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "os/os_file.h"
#include "runtime/core/hash.h"
#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/core/xout.h"
#include "runtime/devices/bus.h"

namespace {

constexpr uint32_t k_default_nan = 0xFFC00000;
constexpr size_t k_sheet_bytes = 8 * 1024 * 1024;

// Answers 1 only when the part was written. Null or empty data counts as a failure, so a caller
// for whom a part may be absent must test for it first.
int dump_part(const char* stem, const char* part, const void* data, uint64_t size) {
  if (!data || size == 0) return 0;
  char path[1024];
  // snprintf returns the length the whole path needs, so a path over 1023 characters is refused
  // instead of being written under a cut name.
  if (std::snprintf(path, sizeof path, "%s_%s.bin", stem, part) >= int(sizeof path)) return 0;
  return kt_out_file_bytes(path, data, size) == 0;
}

}  // namespace

int kaltorrecomp_screenshot(const char* path) { return kt_screenshot_write(path) == 0; }

int kt_screenshot_write(const char* path) {
  if (!path || !*path) return EINVAL;
  int w = 0, h = 0;
  const uint32_t* canvas = kt_host()->framebuffer(&w, &h);
  if (!canvas || w <= 0 || h <= 0) return ENODATA;
  char header[64];
  int n = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", w, h);
  std::vector<uint8_t> file(size_t(n) + size_t(w) * size_t(h) * 3);
  std::memcpy(file.data(), header, size_t(n));
  uint8_t* p = file.data() + n;
  for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
    *p++ = uint8_t(canvas[i] >> 16);
    *p++ = uint8_t(canvas[i] >> 8);
    *p++ = uint8_t(canvas[i]);
  }
  // Through a temporary file and a rename, so a failed or interrupted write
  // never leaves a cut picture at the path.
  int error = os_file_replace(path, file.data(), file.size());
  if (error != 0) kt_log_write("[shot] %s: not written (%s)\n", path, std::strerror(error));
  return error;
}

// Failures gather in ok through &=, so a part that fails does not keep the later ones from being
// written. The sheet and texfifo parts may be absent without clearing ok; the others may not.
int kaltorrecomp_dump_scene(const char* stem) {
  int ok = 1;
  uint64_t size = 0;
  uint8_t* data;
  const char* const graphics[] = {"cull_lo", "cull_hi", "poly"};
  // The 3D board's memories: the map's while the scene model runs on
  // emulated memories, else the scene model's live copies.
  const kt_r3d_port* r3d = bus_r3d();
  for (int i = 0; i < 3; i++) {
    size_t live = 0;
    if (r3d->emu_mem()) {
      data = i == 0 ? bus_cull_lo(&size) : i == 1 ? bus_cull_hi(&size) : bus_poly(&size);
    } else {
      data = i == 0 ? r3d->cull_lo_live(&live) : i == 1 ? r3d->cull_hi_live(&live) : r3d->poly_live(&live);
      size = live;
    }
    ok &= dump_part(stem, graphics[i], data, size);
  }
  data = bus_vram(&size);
  ok &= dump_part(stem, "vram", data, size);
  ok &= dump_part(stem, "ram", bus_ram(), bus_ram() ? k_ram_size : 0);
  if (uint16_t* sheet = r3d->tex_sheet()) ok &= dump_part(stem, "sheet", sheet, k_sheet_bytes);
  uint64_t used = 0;
  data = bus_texfifo(&used, nullptr);
  if (data && used) ok &= dump_part(stem, "texfifo", data, used);
  return ok;
}

// Splits x into a mantissa and an even exponent, takes the root of the mantissa bit by bit and
// halves the exponent. For 4.0 the exponent is 2 and the mantissa 0x800000: root ends as 0x1000000
// and half as 1, which pack to 0x40000000, 2.0.
float kt_sqrtf(float x) {
  uint32_t b = kt_float_bits(x);
  uint32_t exponent = (b >> 23) & 0xFF;
  uint32_t mantissa = b & 0x7FFFFF;
  if (exponent == 0xFF) {
    if (mantissa) return kt_bits_float(b | 0x00400000);  // quiet the NaN
    return b >> 31 ? kt_bits_float(k_default_nan) : x;
  }
  // Zero must leave before the sign test, which would turn -0 into a NaN, and before the
  // normalising loop, which would never end on a zero mantissa.
  if ((b & 0x7FFFFFFF) == 0) return x;  // +0 and -0
  if (b >> 31) return kt_bits_float(k_default_nan);

  int32_t e;
  uint32_t m;
  if (exponent == 0) {
    m = mantissa;
    e = -126;
    // A subnormal has no hidden bit: shift until bit 23 is set, lowering the exponent to match.
    // The smallest, 0x00000001, takes 23 shifts and ends with e = -149.
    while (!(m & 0x00800000)) {
      m <<= 1;
      e--;
    }
  } else {
    m = mantissa | 0x00800000;
    e = int32_t(exponent) - 127;
  }
  // An odd exponent lends one factor of two to the mantissa, leaving an even one to halve: 8.0 has
  // e = 3 and becomes 2.0 times 2^2, so half is 1.
  if (e & 1) m <<= 1;
  int32_t half = e >> 1;  // rounds toward minus infinity

  // 25 root bits, one beyond the mantissa, digit by digit.
  m <<= 1;
  uint32_t root = 0, s = 0;
  // s is twice the root so far, so t is what the remainder must cover for this bit to belong to
  // the root. Doubling the remainder each round keeps it in line with the next, smaller trial.
  for (uint32_t trial = 0x01000000; trial; trial >>= 1) {
    uint32_t t = s + trial;
    if (t <= m) {
      s = t + trial;
      m -= t;
      root += trial;
    }
    m <<= 1;
  }
  // The lowest bit is the rounding bit. With a remainder left, a set bit means more than half a
  // unit, and adding it carries into the mantissa. An exact tie cannot occur: the square of such a
  // root would not fit a float's mantissa.
  if (m != 0) root += root & 1;
  // Bit 23 of the shifted root adds one to the exponent field, so the bias here is 126, not 127. A
  // negative half wraps: for 0.25 half is -1 and 0x3F800000 drops to 0x3F000000, 0.5.
  return kt_bits_float(uint32_t((root >> 1) + 0x3F000000u + (uint32_t(half) << 23)));
}

// ---- maths probe -----------------------------------------------------------

namespace {

constexpr int k_probe_inputs = 32;

void probe_inputs(float in[k_probe_inputs]) {
  // Mostly edge cases: zero, one, the smallest and largest subnormals, the largest finite value
  // and the step above 1.0.
  const uint32_t fixed[] = {0x00000000, 0x3F800000, 0x40000000, 0x00000001, 0x007FFFFF,
                            0x7F7FFFFF, 0x3F800001, 0x40400000, 0x42C80000, 0x3C23D70A};
  int n = 0;
  for (uint32_t b : fixed) in[n++] = kt_bits_float(b);
  uint32_t c = 1;
  while (n < k_probe_inputs) {
    // Wraps modulo 2^32 from a fixed seed, so each run gets the same inputs, from 0 to below
    // 1000000; the first is about 236455.
    c = c * 1664525u + 1013904223u;
    in[n++] = float(double(c >> 8) * (1.0 / 16777216.0) * 1000000.0);
  }
}

void report_f(const char* name, const float out[k_probe_inputs]) {
  char line[512];
  int n = std::snprintf(line, sizeof line, "[libm] %-10s %016llx", name,
                        (unsigned long long)kt_fnv1a64(out, sizeof(float) * k_probe_inputs));
  for (int i = 0; i < k_probe_inputs && n < int(sizeof line); i++) {
    n += std::snprintf(line + n, sizeof line - n, " %08lx", (unsigned long)kt_float_bits(out[i]));
  }
  kt_log_write("%s\n", line);
}

void report_d(const char* name, const double out[k_probe_inputs]) {
  char line[1024];
  int n = std::snprintf(line, sizeof line, "[libm] %-10s %016llx", name,
                        (unsigned long long)kt_fnv1a64(out, sizeof(double) * k_probe_inputs));
  for (int i = 0; i < k_probe_inputs && n < int(sizeof line); i++) {
    uint64_t b;
    std::memcpy(&b, &out[i], 8);
    n += std::snprintf(line + n, sizeof line - n, " %016llx", (unsigned long long)b);
  }
  kt_log_write("%s\n", line);
}

}  // namespace

// Prints digests of the host maths library over fixed inputs, so that two
// builds or two machines can be compared for bit-exact results.
void kt_libm_probe() {
  float in[k_probe_inputs];
  probe_inputs(in);
  double wide[k_probe_inputs];
  // The factor fills mantissa bits a float cannot hold, so the double functions see more than
  // widened floats.
  for (int i = 0; i < k_probe_inputs; i++) wide[i] = double(in[i]) * 1.0000001;
  kt_log_write("[libm] function   fnv1a-64         results\n");

  struct float_fn {
    const char* name;
    float (*fn)(float);
  };
  const float_fn floats_a[] = {
      {"sqrtf", [](float v) { return std::sqrt(v); }},
      {"kt_sqrtf", kt_sqrtf},
      {"recipf", [](float v) { return 1.0f / v; }},
  };
  struct double_fn {
    const char* name;
    double (*fn)(double);
  };
  const double_fn doubles_a[] = {
      {"sqrt", [](double v) { return std::sqrt(v); }},
      {"rsqrt", [](double v) { return 1.0 / std::sqrt(v); }},
  };
  // Inputs outside a function's domain, such as asin above 1, stay in: the NaN bits enter the
  // digest too.
  const float_fn floats_b[] = {
      {"powf8", [](float v) { return std::pow(v, 0.125f); }},
      {"powf16", [](float v) { return std::pow(v, 0.0625f); }},
      {"powf32", [](float v) { return std::pow(v, 0.03125f); }},
      {"powf64", [](float v) { return std::pow(v, 0.015625f); }},
      {"sqpow8", [](float v) { return std::pow(v * v, 0.125f); }},
      {"sqpow64", [](float v) { return std::pow(v * v, 0.015625f); }},
      {"powf10db", [](float v) { return std::pow(10.0f, v / 20.0f); }},
      {"expf", [](float v) { return std::exp(v); }},
      {"logf", [](float v) { return std::log(v); }},
      {"sinf", [](float v) { return std::sin(v); }},
      {"cosf", [](float v) { return std::cos(v); }},
      {"tanf", [](float v) { return std::tan(v); }},
      {"asinf", [](float v) { return std::asin(v); }},
      {"atan2f", [](float v) { return std::atan2(v, 1.5f); }},
      {"fmodf", [](float v) { return std::fmod(v, 3.0f); }},
  };
  const double_fn doubles_b[] = {
      {"atan", [](double v) { return std::atan(v); }},
      {"atan2", [](double v) { return std::atan2(v, 1.5); }},
      {"pow8", [](double v) { return std::pow(v, 0.125); }},
      {"fmod", [](double v) { return std::fmod(v, 3.0); }},
  };
  const float_fn floats_c[] = {
      {"floorf", [](float v) { return std::floor(v); }},
      {"ceilf", [](float v) { return std::ceil(v); }},
      {"roundf", [](float v) { return std::round(v); }},
  };

  float fo[k_probe_inputs];
  double dout[k_probe_inputs];
  auto run_f = [&](const float_fn& f) {
    for (int i = 0; i < k_probe_inputs; i++) fo[i] = f.fn(in[i]);
    report_f(f.name, fo);
  };
  auto run_d = [&](const double_fn& f) {
    for (int i = 0; i < k_probe_inputs; i++) dout[i] = f.fn(wide[i]);
    report_d(f.name, dout);
  };
  // The order of the groups fixes the order of the log lines, so two logs can be compared line by
  // line.
  for (const float_fn& f : floats_a) run_f(f);
  for (const double_fn& f : doubles_a) run_d(f);
  for (const float_fn& f : floats_b) run_f(f);
  for (const double_fn& f : doubles_b) run_d(f);
  for (const float_fn& f : floats_c) run_f(f);
  kt_log_write("[libm] probe done\n");
}
