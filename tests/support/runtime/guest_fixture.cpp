#include "tests/support/runtime/guest_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "drive/board/drive_board.h"
#include "drive/board/drive_port.h"
#include "link/board/comm_board.h"
#include "link/netplay.h"
#include "r3d/car/halvex.h"
#include "r3d/front/r3d.h"
#include "r3d/base/r3d_alloc.h"
#include "r3d/workers/r3d_los.h"
#include "r3d/front/r3d_native_calls.h"
#include "r3d/walk/r3d_eval.h"
#include "r3d/front/r3d_feed.h"
#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_vs.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/front/r3d_identity.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_rows.h"
#include "r3d/walk/r3d_stream.h"
#include "r3d/front/r3d_vp_shadow.h"
#include "r3d/walk/r3d_walk.h"
#include "render/tg_snap.h"
#include "render/tilegen.h"
#include "runtime/ppc/bits.h"
#include "runtime/core/switches.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/device.h"
#include "runtime/devices/input.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/jtag.h"
#include "runtime/diag/field_diag.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/dq.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/savestate.h"
#include "sound/board/sound.h"
#include "sound/board/uart_row.h"
#include "tests/support/host/host_fake.h"

namespace kt_test {

namespace {

// The images the board was last brought up with.
std::vector<uint8_t> g_rom_bytes[k_rom_count];

// The boards' rows, as the program fits them; 0 when every one was fitted.
int fit_boards() {
  int refused = sound_board_fit_rows();
  refused |= r3d_fit_rows();
  refused |= comm_board_fit_rows();
  drive_board_fit_port();
  link_fit_input_exchange();
  return refused;
}

void board_up() {
  kt_rom_image roms[k_rom_count];
  for (int i = 0; i < k_rom_count; i++) {
    roms[i] = {g_rom_bytes[i].empty() ? nullptr : g_rom_bytes[i].data(), g_rom_bytes[i].size()};
  }
  // A board already up keeps its memories and has them cleared in place.
  bus_init(roms);
}

bool in_ram(uint32_t address, uint32_t n) {
  return address < k_ram_size && n <= k_ram_size - address;
}

}  // namespace

void reset_board() {
  // A build worker a case started stops before anything it reads is reset.
  r3d_bt_reset();
  // The sound board's threads stop before the host they queue audio to goes.
  sound_board_reset();
  r3d_alloc_reset();  // realloc again, whatever the last case installed
  kt_switches_reset();  // a case's switches are read afresh
  ppc_reset();
  kt_time_reset();
  kt_decomp_reset();
  kt_dcall_reset();
  kt_run_reset();
  dq_reset();
  kt_state_reset();
  kaltorrecomp_reset();
  field_diag_reset();
  bus_devlog_folding(1);  // tests compare device traffic by its digest
  kt_jtag_set_board_step(21);  // the devices' power-on below sets the chain up for it
  kt_input_reset();
  drive_board_reset();
  install_fake_host();
  for (std::vector<uint8_t>& bytes : g_rom_bytes) bytes.clear();
  bus_set_stand_in(nullptr);
  comm_board_set_stand_in(nullptr);
  r3d_api_set_recorder(nullptr);
  // The scene model's decisions (the memory mode first) are made afresh
  // from this case's switches when the board comes up.
  r3d_board_reset();
  tilegen_reset();
  tgs_reset();
  r3d_los_provider_reset();
  r3d_recorder_reset();
  r3d_scene_reset();
  r3d_poly_reset();
  r3d_walk_reset();
  r3d_stream_reset();
  r3d_eval_reset();
  r3d_native_calls_reset();
  r3d_feed_reset();
  r3d_gpu_mesh_reset();
  r3d_gpu_cache_reset();  // after the arenas: it installs its table again
  r3d_gpu_frame_reset();
  r3d_gpu_vs_reset();
  r3d_los_reset();
  kaltorrecomp_halvex_reset();
  r3d_identity_reset();
  r3d_vp_shadow_reset();
  // A case that took a board out left the board up without it: the board
  // goes down to have its rows fitted again.
  if (fit_boards() != 0) {
    bus_shutdown();
    (void)fit_boards();
  }
  board_up();
}

void take_boards_out() {
  bus_shutdown();
  ASSERT_EQ(kt_devices_fit_null(), 0);
  ASSERT_EQ(bus_fit_r3d(nullptr), 0);
  kt_drive_port_fit(nullptr);
  kt_input_exchange_fit(nullptr);
  board_up();
}

void set_rom(int slot, std::vector<uint8_t> bytes) {
  ASSERT_TRUE(slot >= 0 && slot < k_rom_count) << slot;
  g_rom_bytes[slot] = std::move(bytes);
  board_up();
}

void plant_bytes(uint32_t address, const void* bytes, uint32_t n) {
  ASSERT_TRUE(in_ram(address, n)) << std::hex << address;
  std::memcpy(kt_ram_base + address, bytes, n);
}

void plant8(uint32_t address, uint8_t value) { plant_bytes(address, &value, 1); }

void plant16(uint32_t address, uint16_t value) {
  uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
  plant_bytes(address, b, 2);
}

void plant32(uint32_t address, uint32_t value) {
  uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  plant_bytes(address, b, 4);
}

uint8_t peek8(uint32_t address) {
  EXPECT_TRUE(in_ram(address, 1)) << std::hex << address;
  return in_ram(address, 1) ? kt_ram_base[address] : 0;
}

uint16_t peek16(uint32_t address) {
  EXPECT_TRUE(in_ram(address, 2)) << std::hex << address;
  if (!in_ram(address, 2)) return 0;
  return uint16_t(kt_ram_base[address] << 8 | kt_ram_base[address + 1]);
}

uint32_t peek32(uint32_t address) {
  EXPECT_TRUE(in_ram(address, 4)) << std::hex << address;
  if (!in_ram(address, 4)) return 0;
  const uint8_t* p = kt_ram_base + address;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void plant_f32(uint32_t address, float value) { plant32(address, kt_float_bits(value)); }
float peek_f32(uint32_t address) { return kt_bits_float(peek32(address)); }

uint32_t device_read_word(uint32_t address, int real_read) {
  const kt_device* d = bus_device_at(address);
  EXPECT_NE(d, nullptr) << std::hex << address;
  return d != nullptr ? d->read(address, 4, real_read) : 0;
}

void device_write_word(uint32_t address, uint32_t word) {
  const kt_device* d = bus_device_at(address);
  EXPECT_NE(d, nullptr) << std::hex << address;
  if (d != nullptr) d->write(address, word, 4);
}

int add_routine(uint32_t address, kt_routine_fn routine, const char* name) {
  int index = kt_decomp_register(address, routine, name, kt_kind::verified);
  freeze_registry();
  return index;
}

void freeze_registry() {
  kt_decomp_refreeze();
}

std::vector<uint32_t> state_block_sizes(FILE* f) {
  std::vector<uint32_t> sizes;
  std::rewind(f);
  uint32_t size;
  while (std::fread(&size, 4, 1, f) == 1) {
    sizes.push_back(size);
    for (uint32_t covered = 0; covered < size;) {
      uint32_t zeros = 0, literal = 0;
      if (std::fread(&zeros, 4, 1, f) != 1 || std::fread(&literal, 4, 1, f) != 1) return sizes;
      std::fseek(f, literal, SEEK_CUR);
      covered += zeros + literal;
    }
  }
  return sizes;
}

void capture_log_begin() { ::testing::internal::CaptureStderr(); }

std::string capture_log_end() { return ::testing::internal::GetCapturedStderr(); }

}  // namespace kt_test

void kt_test::expect_cut_said_once(const std::string& log, const std::string& line, bool cut, const char* tag) {
  if (!cut) {
    EXPECT_EQ(log.find(tag), std::string::npos) << log;
    return;
  }
  const size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(at, log.rfind(tag)) << log;
}
