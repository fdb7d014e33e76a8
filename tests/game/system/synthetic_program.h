// A synthetic program image for tests that start the whole program: zeros
// but for the settings' signature, version, factory record and CRC table at
// their guest addresses, so that the game's start-up reaches its main loop;
// and the start itself.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/system/system_map.h"
#include "program/bringup.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

constexpr uint32_t k_program_copy = 0x110000;  // where guest 0 lies in the 2 MB image
constexpr uint32_t k_version = 0x0A0B0C0D;

inline std::vector<uint8_t> synthetic_program() {
  std::vector<uint8_t> image(0x200000, 0);
  auto put8 = [&](uint32_t guest, uint8_t v) { image[k_program_copy + guest] = v; };
  auto put16 = [&](uint32_t guest, uint32_t v) {
    put8(guest, uint8_t(v >> 8));
    put8(guest + 1, uint8_t(v));
  };
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; bit++) crc = crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1;
    put16(k_crc16_table + 2 * i, crc & 0xFFFF);
  }
  for (uint32_t i = 0; i < 6; i++) put8(k_factory_settings + i, uint8_t("KTKORD"[i]));
  put16(k_program_version, k_version >> 16);
  put16(k_program_version + 2, k_version & 0xFFFF);
  for (uint32_t i = 2; i < 58; i++) put8(k_factory_settings + 12 + i, uint8_t(i));
  // A cabinet without a link: with LINK ID set and no board the start-up
  // would run alone and restart the program for ever.
  put8(k_factory_settings + 12 + (k_link_setting - k_settings_copy1), 0);
  return image;
}

// A fresh board running the synthetic program with the nv file and the
// save-state stem given (none: the default); exits with 7 when the start
// fails, since the callers run in a child process.
// The image is kept by the caller for the run: the board reads it in place.
inline void start_synthetic_program(const char* nv_path, const char* state_stem,
                                    const std::vector<uint8_t>& image) {
  reset_board();
  kaltorrecomp_cfg cfg{};
  cfg.board_step = 21;
  cfg.roms[k_rom_program] = kt_rom_image{image.data(), image.size()};
  cfg.nv_path = nv_path;
  cfg.state_stem = state_stem;
  if (!kaltorrecomp_init(&cfg)) std::exit(7);
}

inline void start_synthetic_program(const char* nv_path, const char* state_stem = nullptr) {
  static std::vector<uint8_t> image = synthetic_program();
  start_synthetic_program(nv_path, state_stem, image);
}

}  // namespace kt_test
