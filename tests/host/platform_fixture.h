// A platform brought up for real on SDL's dummy video driver, in a scratch
// folder of its own, so the settings file it reads and writes is the test's.
// The platform is also the runtime's host, as in the program.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

namespace host_test {

// The boards' rows the program installs into the host: the force output's
// and the sound board's gains. Every test of the host runs with them (a
// global environment installs them), as the program does; a test that takes
// them out puts them back with this.
void install_board_rows();

// Writes text to path whole; false when it could not.
bool write_text(const std::string& path, const std::string& text);
// The whole file, or "" when it cannot be read.
std::string read_text(const std::string& path);

// Attaches an SDL virtual joystick of the SDL joystick type given; its
// device index, or -1 (SDL_GetError says why).
int attach_virtual(int type, uint16_t vendor, uint16_t product, int axes, int buttons,
                   const char* name, int hats = 1);
// Detaches every virtual joystick.
void detach_virtuals();

class ScratchDir : public kt_test::GuestTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir_;

 private:
  std::string old_cwd_;
  std::unique_ptr<kt_test::scratch_dir> scratch_;
};

// Starts the platform with a settings file "kaltorrecomp.ini" of the given
// text (none when null) and shuts it down after the test.
class PlatformTest : public ScratchDir {
 protected:
  void TearDown() override;
  void start(const char* settings_text, int width = 496, int height = 384);
  std::string settings_text() { return read_text("kaltorrecomp.ini"); }
};

}  // namespace host_test
