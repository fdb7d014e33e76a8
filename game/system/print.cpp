// Placeholder while the printing module is written: copies the format
// without its conversions.
#include "game/system/print.h"

#include "runtime/guest_mem.h"

uint32_t vorn_vsprintf(uint32_t output, uint32_t format, uint32_t) {
  for (uint32_t c; (c = kt_r8(format)) != 0; format++) {
    if (c == '%') continue;
    kt_w8(output++, c);
  }
  kt_w8(output, 0);
  return output;
}

uint32_t tile_puts(uint32_t*, uint32_t cell) { return cell; }
