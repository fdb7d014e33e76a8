/*
 * Fills the music board's function record with functions that log their calls as text in one
 * global fake. The functions take no context argument, so that object is how a test reaches them:
 * it sets answers and reads the log through fake_dmb. Call fresh_fake_dmb before setting anything,
 * since it puts every field back to its default.
 */
#include "tests/support/sound/dmb_fake.h"

#include <cstdio>

namespace kt_test {

namespace {

dmb_fake g_dmb;

void note(const std::string& call) { g_dmb.calls.push_back(call); }

void fake_init(const uint8_t* program, uint64_t program_size, const uint8_t* mpeg,
               uint64_t mpeg_size) {
  note("init " + std::to_string(program_size) + " " + std::to_string(mpeg_size));
  // Only the addresses are kept, so a test that reads the images through them must keep the images
  // alive.
  g_dmb.program = program;
  g_dmb.mpeg = mpeg;
}

void fake_reset() { note("reset"); }
int fake_present() { return g_dmb.present; }
int fake_volume() { return g_dmb.volume; }
int fake_pan() { return g_dmb.pan; }

void fake_midi(uint8_t byte) {
  char text[16];
  std::snprintf(text, sizeof text, "midi %02X", unsigned(byte));
  note(text);
}

void fake_sample(int32_t* left, int32_t* right) {
  note("sample");
  *left += g_dmb.left;
  *right += g_dmb.right;
}

void fake_state(kt_state_stream*) { note("state"); }
void fake_replay_state(kt_state_stream*) { note("replay_state"); }
void fake_replay_selftest() { note("replay_selftest"); }

const dmb_ops k_fake_dmb = {
    .name = "recording music board",
    .init = fake_init,
    .reset = fake_reset,
    .present = fake_present,
    .volume = fake_volume,
    .pan = fake_pan,
    .midi = fake_midi,
    .sample = fake_sample,
    .state = fake_state,
    .replay_state = fake_replay_state,
    .replay_selftest = fake_replay_selftest,
};

}  // namespace

dmb_fake& fake_dmb() { return g_dmb; }

const dmb_ops* fresh_fake_dmb() {
  // Assigned in place, so a reference taken earlier from fake_dmb stays valid and sees the cleared
  // fake.
  g_dmb = dmb_fake{};
  return &k_fake_dmb;
}

}  // namespace kt_test
