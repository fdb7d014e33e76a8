// A routine's guest stack frame: opened below the current stack pointer
// with the back chain in its first word, closed by putting the pointer
// back.
#pragma once
#include <cstdint>

#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"

inline uint32_t frame_open(uint32_t bytes) {
  uint32_t back_chain = kt_ctx.r[1];
  kt_ctx.r[1] = back_chain - bytes;
  kt_w32(kt_ctx.r[1], back_chain);
  return kt_ctx.r[1];
}

inline void frame_close(uint32_t frame, uint32_t bytes) { kt_ctx.r[1] = frame + bytes; }
