/*
 * Brings a sound board up in a chosen threading mode and keeps copies of the field records it
 * hands to the mixer. After sound_board_up(), a test calls keep_field_records() to install the
 * consumer, runs sound_fields(), and then reads the copies back whole or as text. The consumer may
 * run on another thread than the test, so the kept list and the mix flag are shared under one
 * lock. sound_board_down() ends the sequence and empties the list.
 */
#include "tests/support/sound/sound_board.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "sound/mix/cmusic.h"
#include "sound/mix/mixer.h"
#include "sound/ssp/front.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {

// Two big-endian longs, the initial stack pointer 0x00001000 and the start pc 0x00600100; the
// eight bytes not listed are zero.
const uint8_t k_sound_program[16] = {0x00, 0x00, 0x10, 0x00, 0x00, 0x60, 0x01, 0x00};

namespace {

std::mutex g_kept_lock;
std::vector<kept_field> g_kept;
bool g_kept_mixes;

void clear_thread_switches() {
  set_switch("KT_SOUND_THREAD", nullptr);
  set_switch("KT_DMB_THREAD", nullptr);
}

// Runs on the thread that mixes.
void keep_record(snd_field_record* rec) {
  kept_field k;
  k.samples = rec->samples;
  const uint32_t n = rec->samples < k_field_samples_max ? rec->samples : k_field_samples_max;
  // Left and right lie side by side, so n samples are 2n values: 5 samples copy 10. The count is
  // clamped to the array's capacity here, while k.samples keeps the number as reported.
  k.ssp1.assign(&rec->ssp1[0][0], &rec->ssp1[0][0] + 2 * n);
  k.ssp2.assign(&rec->ssp2[0][0], &rec->ssp2[0][0] + 2 * n);
  const uint32_t events = rec->event_count < k_line_events_max ? rec->event_count : k_line_events_max;
  k.events.assign(rec->events, rec->events + events);
  bool mix;
  {
    std::lock_guard<std::mutex> lock(g_kept_lock);
    g_kept.push_back(std::move(k));
    mix = g_kept_mixes;
  }
  // Mixing is done after the lock is released, so a test reading the kept fields doesn't wait for
  // it.
  if (mix) mix_field(rec);
}

// The sample is passed separately so that one format serves both the position in a field and the
// position in the whole run.
std::string event_text(const snd_line_event& e, uint32_t sample) {
  char text[48];
  if (e.kind == k_line_cue) {
    std::snprintf(text, sizeof text, "cue %u %06X %u", unsigned(sample), unsigned(e.command), unsigned(e.flag));
  } else {
    std::snprintf(text, sizeof text, "byte %u %02X", unsigned(sample), unsigned(e.byte));
  }
  return text;
}

}  // namespace

const char* sound_threads_name(sound_threads threads) {
  switch (threads) {
    case sound_threads::inline_board:
      return "inline";
    case sound_threads::board_thread:
      return "board thread";
    case sound_threads::board_and_mixer:
      return "board and mixer threads";
  }
  return "?";
}

int sound_board_up(sound_threads threads) {
  // Clears the last test's choice first; board_and_mixer then sets neither switch. The switches
  // must be in place before sound_init.
  clear_thread_switches();
  if (threads == sound_threads::inline_board) set_switch("KT_SOUND_THREAD", "0");
  if (threads == sound_threads::board_thread) set_switch("KT_DMB_THREAD", "0");
  sound_init(k_sound_program, sizeof k_sound_program, nullptr, 0);
  // No driver reads SSP 1's MIDI input here: the bytes are read out as they
  // arrive, so the board's pacing is what the tests see.
  snd_midi_drain_for_test(1);
  return sound_present();
}

void sound_board_down() {
  sound_board_reset();
  sound_set_driver(nullptr);
  sound_set_dmb_ops(nullptr);
  cm_set_stand_in(nullptr);
  clear_thread_switches();
  std::lock_guard<std::mutex> lock(g_kept_lock);
  g_kept.clear();
}

void sound_fields(int n) {
  for (int i = 0; i < n; i++) sound_run_field();
  // Without this wait a test could read the kept fields before the last ones arrive.
  sound_idle();
}

// Events are compared by their text, so only what the text shows counts: kind and sample, then the
// command and flag of a cue or the value of a byte.
bool operator==(const kept_field& a, const kept_field& b) {
  if (a.samples != b.samples || a.ssp1 != b.ssp1 || a.ssp2 != b.ssp2) return false;
  if (a.events.size() != b.events.size()) return false;
  for (size_t i = 0; i < a.events.size(); i++) {
    if (line_event_text(a.events[i]) != line_event_text(b.events[i])) return false;
  }
  return true;
}

// The list and flag are set before the consumer is installed, so the first record already meets
// the new setting.
void keep_field_records(bool mix) {
  {
    std::lock_guard<std::mutex> lock(g_kept_lock);
    g_kept.clear();
    g_kept_mixes = mix;
  }
  mix_set_consumer_for_test(keep_record);
}

// Returns a copy made under the lock, which the caller can walk while further fields are added.
std::vector<kept_field> kept_fields() {
  std::lock_guard<std::mutex> lock(g_kept_lock);
  return g_kept;
}

std::string line_event_text(const snd_line_event& e) { return event_text(e, e.sample); }

std::vector<std::string> kept_event_texts() {
  std::vector<std::string> out;
  uint32_t start = 0;
  for (const kept_field& f : kept_fields()) {
    for (const snd_line_event& e : f.events) out.push_back(event_text(e, start + e.sample));
    // Advances by the field's full sample count: after a first field of 840 samples, an event at
    // sample 13 of the second reads 853.
    start += f.samples;
  }
  return out;
}

}  // namespace kt_test
