// The race flow's printing of a formatted text with its values in the guest
// stack.
#include "game/race/hud_print.h"

#include "game/system/console.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"

namespace {

// The stack pointer stands this far below the argument pointer during the
// call: below the values, 16-byte aligned; three values keep the room they
// always had.
constexpr uint32_t k_values_room = 16;
constexpr uint32_t k_four_values_room = 32;

}  // namespace

uint32_t hud_print_values(uint32_t cell, uint32_t format, uint32_t draw, uint32_t attribute,
                          const uint32_t* values, uint32_t count) {
  const uint32_t args = kt_ctx.r[1];
  if (count > k_print_values_max) count = k_print_values_max;
  for (uint32_t i = 0; i < count; i++) kt_w32(args - 4 * (i + 1), values[i]);
  kt_ctx.r[1] = args - (count > 3 ? k_four_values_room : k_values_room);
  const uint32_t next = con_printf(cell, args, format, draw, attribute);
  kt_ctx.r[1] = args;
  return next;
}
