// The editors' gamma table.
#include "game/testmode/dev/gamma.h"

#include "game/testmode/testmode_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_gamma_table_bytes = 256;
constexpr int32_t k_segment_width = 16;
constexpr int32_t k_last_segment_width = 15;

}  // namespace

void gamma_table_reset() {
  for (uint32_t i = 0; i < k_gamma_table_bytes; i++) kt_w8(k_gamma_table + i, i);
}

void gamma_segment_fill(uint32_t segment) {
  const uint32_t p = kt_r8(k_gamma_points + segment);
  // The narrower last segment keeps p + w inside the table: from p = 240 it ends at entry 255,
  // where a width of 16 would reach 256.
  const int32_t w = segment == k_gamma_segments - 1 ? k_last_segment_width : k_segment_width;
  const int32_t a = static_cast<int32_t>(kt_r8(k_gamma_table + p));
  const int32_t b = static_cast<int32_t>(kt_r8(k_gamma_table + p + static_cast<uint32_t>(w)));
  for (int32_t j = w - 1; j >= 0; j--) {
    // Multiplying before dividing keeps the slope: a = 10, b = 42, w = 16 gives 26 at j = 8. At j
    // = 0 the entry gets a back.
    kt_w8(k_gamma_table + p + static_cast<uint32_t>(j), static_cast<uint32_t>(a + j * (b - a) / w));
  }
}

TESTMODE_GAMMA_ROUTINES(KT_ROUTINE_FORMS)
