#include "tests/host/platform_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/settings.h"
#include "host/wheel.h"
#include "runtime/host_services.h"
#include "tests/support/files.h"

namespace host_test {

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return bool(f);
}

std::string read_text(const std::string& path) { return kt_test::file_bytes(path); }

void ScratchDir::SetUp() {
  kt_test::GuestTest::SetUp();
  // The guest fixture gave the runtime the recording host: these tests
  // want the real platform behind it.
  kt_host_install(platform_services());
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
  if (!old_cwd_.empty()) {
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  scratch_.reset();
  kt_test::GuestTest::TearDown();
}

void PlatformTest::start(const char* settings_text, int width, int height) {
  settings_reset();
  if (settings_text) {
    ASSERT_TRUE(write_text("kaltorrecomp.ini", settings_text));
  }
  ASSERT_TRUE(platform_init(width, height, "test"));
}

void PlatformTest::TearDown() {
  platform_shutdown();
  ScratchDir::TearDown();
}

}  // namespace host_test
