/*
 * Builds the host tests' surroundings in layers. A global environment installs the board rows
 * before the first test, ScratchDir moves the process into a temporary folder with settings,
 * events and wheel reset, and PlatformTest starts the real platform there. Teardown runs in the
 * reverse order, because the working directory belongs to the whole process.
 */
#include "tests/host/platform_fixture.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "drive/ffb/host_row.h"
#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/settings.h"
#include "host/wheel.h"
#include "runtime/core/host_boards.h"
#include "runtime/core/host_services.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/files.h"

namespace host_test {

namespace {

const kt_sound_ops k_sound_row = {.gains = kaltorrecomp_sound_gains};

class BoardRows : public ::testing::Environment {
 public:
  void SetUp() override { install_board_rows(); }
};

// GoogleTest owns and deletes the environment; the pointer exists only so that registration runs
// during static initialisation.
[[maybe_unused]] ::testing::Environment* const g_board_rows =
    ::testing::AddGlobalTestEnvironment(new BoardRows);

}  // namespace

void install_board_rows() {
  platform_set_force_ops(ffb_host_row());
  platform_set_sound_ops(&k_sound_row);
}

bool write_text(const std::string& path, const std::string& text) {
  // Binary mode keeps line ends such as "\r\n" exactly as the test gave them.
  std::ofstream f(path, std::ios::binary);
  f << text;
  return bool(f);
}

std::string read_text(const std::string& path) { return kt_test::file_bytes(path); }

int attach_virtual(int type, uint16_t vendor, uint16_t product, int axes, int buttons,
                   const char* name, int hats) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = uint16_t(type);
  d.naxes = uint16_t(axes);
  d.nbuttons = uint16_t(buttons);
  d.nhats = uint16_t(hats);
  d.vendor_id = vendor;
  d.product_id = product;
  d.name = name;
  return SDL_JoystickAttachVirtualEx(&d);
}

void detach_virtuals() {
  // Goes from the last index down, since detaching shifts later devices: going up through 0, 1, 2
  // would skip the old 1 once 0 is gone.
  for (int i = SDL_NumJoysticks() - 1; i >= 0; i--) {
    if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
  }
}

void ScratchDir::SetUp() {
  kt_test::GuestTest::SetUp();
  // The guest fixture gave the runtime the recording host: these tests
  // want the real platform behind it.
  kt_host_install(platform_services());
  // The final 0 keeps a driver already named in the environment.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  old_cwd_ = cwd;
  scratch_ = std::make_unique<kt_test::scratch_dir>("vorn_host");
  dir_ = scratch_->path();
  ASSERT_FALSE(dir_.empty());
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  settings_reset();
  events_reset();
  wheel_reset();
}

void ScratchDir::TearDown() {
  settings_reset();
  events_reset();
  wheel_reset();
  // Empty when SetUp failed before recording the folder; TearDown still runs then.
  if (!old_cwd_.empty()) {
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  scratch_.reset();
  kt_test::GuestTest::TearDown();
}

void PlatformTest::start(const char* settings_text, int width, int height) {
  // Clears values left by an earlier start in the same test.
  settings_reset();
  if (settings_text) {
    ASSERT_TRUE(write_text("kaltorrecomp.ini", settings_text));
  }
  ASSERT_TRUE(platform_init(width, height, "test"));
}

void PlatformTest::TearDown() {
  // Comes first, while the relative settings path still leads into the scratch folder.
  platform_shutdown();
  ScratchDir::TearDown();
}

}  // namespace host_test
