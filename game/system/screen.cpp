// Tilemap drawing, as guest routines at their guest addresses. The blits
// run directly and, most often, as commands of the vblank command list.
#include "game/system/screen.h"

#include "runtime/bus.h"
#include "runtime/guest_mem.h"
#include "runtime/log.h"
#include "runtime/routine.h"

namespace {

constexpr uint32_t k_source_header = 4;
// No memory of the board shows more than 8 MB in one window: a block of
// more entries than that cannot be a source, and its blit would write for
// billions of steps.
constexpr uint64_t k_blit_max_entries = (uint64_t(8) << 20) / 2;

uint32_t tilemap_word(uint32_t address) { return __builtin_bswap32(bus_read32(address)); }
void tilemap_put(uint32_t address, uint32_t word) { bus_write32(address, __builtin_bswap32(word)); }

// Two entries added to the base in both halves as one 32-bit number: a
// carry out of the lower entry goes into the upper one.
uint32_t pair_plus_base(uint32_t upper, uint32_t lower, uint32_t base) {
  return (upper << 16 | lower) + (base << 16 | base);
}

uint32_t words_per_row(uint32_t target, uint32_t width) {
  return uint32_t(((target & 2) + 2 * uint64_t(width) + 3) / 4);
}

}  // namespace

uint32_t tilemap_blit(uint32_t source, uint32_t width, uint32_t height, uint32_t base,
                      uint32_t target) {
  uint32_t first_row = target & ~3u;
  uint32_t end = first_row + k_blit_row_bytes * height;
  if (uint64_t(width) * height > k_blit_max_entries) {
    kt_log_write("[screen] a blit of %u x %u entries from %08X exceeds any source: not drawn\n",
                 width, height, source);
    return end;
  }
  base &= 0xFFFF;
  bool odd_start = target & 2;
  uint32_t from = source + k_source_header;
  uint32_t row = first_row;
  for (uint32_t r = 0; r < height; r++, row += k_blit_row_bytes) {
    uint32_t word = row;
    uint32_t left = width;
    if (odd_start && left > 0) {
      uint32_t kept = tilemap_word(word) & 0xFFFF0000u;
      tilemap_put(word, kept | ((kt_r16(from) + base) & 0xFFFF));
      from += 2;
      word += 4;
      left -= 1;
    }
    for (; left >= 2; left -= 2, from += 4, word += 4) {
      tilemap_put(word, pair_plus_base(kt_r16(from), kt_r16(from + 2), base));
    }
    if (left == 1) {
      uint32_t kept = tilemap_word(word) & 0xFFFF;
      tilemap_put(word, ((kt_r16(from) + base) & 0xFFFF) << 16 | kept);
      from += 2;
    }
  }
  return end;
}

void tilemap_blit_left(uint32_t source, uint32_t width, uint32_t height, uint32_t base,
                       uint32_t target) {
  uint32_t end = (target & ~3u) + k_blit_row_bytes * height;
  uint32_t words = words_per_row(target, width);
  uint32_t last_row = end - k_blit_row_bytes;
  kt_ctx.r[5] = last_row;
  kt_ctx.r[6] = words;
  kt_ctx.r[7] = 0;
  kt_ctx.r[8] = source + k_source_header + 2 * width * height;
  kt_ctx.r[9] = (base & 0xFFFF) * 0x10001u;
  kt_ctx.r[10] = words ? last_row + 4 * (words - 1) : last_row;
  kt_ctx.r[11] = end;
  kt_set_cr0(0);
}

// ---- adapters ------------------------------------------------------------------------------

// The source in r8, width r6, height r7, base r4 and target r11; no result
// register of its own.
void tilemap_blit_abi() {
  const uint32_t* r = kt_ctx.r;
  uint32_t source = r[8], width = r[6], height = r[7], base = r[4], target = r[11];
  static_cast<void>(tilemap_blit(source, width, height, base, target));
  tilemap_blit_left(source, width, height, base, target);
}

SYSTEM_SCREEN_ROUTINES(KT_ROUTINE_FORMS)
