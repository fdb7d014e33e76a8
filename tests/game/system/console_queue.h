// The console's queued texts as tests read them back: every entry from the
// command list's start up to its write pointer, with the text it points at.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"

namespace kt_test {

struct queued_text {
  uint32_t routine, cell;
  std::string text;
  bool operator==(const queued_text&) const = default;
};

inline std::vector<queued_text> queued_texts() {
  std::vector<queued_text> out;
  for (uint32_t e = k_command_list; e < kt_r32(k_command_list_pointer); e += 16) {
    std::string text;
    for (uint32_t a = kt_r32(e + 8); kt_r8(a) && text.size() < 40; a++) text += char(kt_r8(a));
    out.push_back({kt_r32(e), kt_r32(e + 4), text});
  }
  return out;
}

}  // namespace kt_test
