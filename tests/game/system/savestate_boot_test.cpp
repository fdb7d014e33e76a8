// A save state across two starts of the whole program on a synthetic
// program image: the first start saves a slot in its main loop and quits;
// the second loads it and must go on from the very same machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/hash.h"
#include "program/bringup.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/savestate.h"
#include "tests/game/system/synthetic_program.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

std::string g_stem;
std::string g_nv_path;

// Guest RAM and the CPU context folded into one figure.
uint64_t machine_hash() {
  uint64_t h = kt_fnv1a64(kt_ram_base, k_ram_size);
  return kt_fnv1a64(&kt_ctx, sizeof kt_ctx, h);
}

// Writes "after f<field> <hash>" where the test reads it.
void report(const char* name) {
  if (FILE* f = std::fopen((g_stem + name).c_str(), "w")) {
    std::fprintf(f, "after f%llu %016llx",
                 static_cast<unsigned long long>(kaltorrecomp_frame_count()),
                 static_cast<unsigned long long>(machine_hash()));
    std::fclose(f);
  }
}

void start() { kt_test::start_synthetic_program(g_nv_path.c_str(), g_stem.c_str()); }

// The game's own field count: it runs once the main loop has started.
uint32_t game_fields() { return kt_test::peek32(k_frame_counter); }

// Asks for a save in the main loop's third field; at the first field end
// after the slot file appears, reports the field and the machine, and
// quits. Never returns.
[[noreturn]] void save_and_quit() {
  start();
  kaltorrecomp_set_frame_hook([] {
    static bool asked = false;
    if (kaltorrecomp_frame_count() > 3000) std::exit(9);  // the slot never came
    if (!asked && game_fields() >= 3) {
      kt_state_request_save(1);
      asked = true;
    } else if (asked && kt_state_exists(1)) {
      report(".saved");
      kaltorrecomp_quit(0);
    }
  });
  kaltorrecomp_run();
  std::exit(8);
}

// Runs to the main loop's sixth field, asks for a load of the slot, and at
// the first field end whose count is back below it reports the field and
// the machine.
[[noreturn]] void load_and_quit() {
  start();
  kaltorrecomp_set_frame_hook([] {
    static bool asked = false;
    if (kaltorrecomp_frame_count() > 3000) std::exit(9);  // the load never came
    if (!asked && game_fields() >= 6) {
      kt_state_request_load(1);
      asked = true;
    } else if (asked && game_fields() < 6) {
      report(".loaded");
      kaltorrecomp_quit(0);
    }
  });
  kaltorrecomp_run();
  std::exit(8);
}

TEST(SaveStateBoot, ASlotSavedInTheMainLoopLoadsInANewStartAndGoesOnAlike) {
  kt_test::scratch_dir scratch("savestate_boot");
  ASSERT_FALSE(scratch.path().empty());
  g_stem = scratch / "vornrace";
  g_nv_path = scratch / "vornrace.nv";

  EXPECT_EXIT(save_and_quit(), ::testing::ExitedWithCode(0), "");
  std::string saved = kt_test::file_bytes(g_stem + ".saved");
  ASSERT_FALSE(saved.empty());
  FILE* f = std::fopen((g_stem + ".1.kts").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char magic[4] = {};
  EXPECT_EQ(std::fread(magic, 1, 4, f), 4u);
  std::fclose(f);
  EXPECT_EQ(std::memcmp(magic, "KT3S", 4), 0);

  EXPECT_EXIT(load_and_quit(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(kt_test::file_bytes(g_stem + ".loaded"), saved);
}

}  // namespace
