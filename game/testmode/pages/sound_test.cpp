// The sound tests' pages.
#include "game/testmode/pages/sound_test.h"

#include "game/system/sound_queue.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The pages' title cells (the automatic test's title at the first) and the
// name's cell.
constexpr uint32_t k_sndtest_title_cell = text_cell(k_text_layer_0, 20, 3);
constexpr uint32_t k_st_title_cells[3] = {k_sndtest_title_cell, text_cell(k_text_layer_0, 20, 33),
                                          k_test_foot_cell};
constexpr uint32_t k_st_name_cell = text_cell(k_text_layer_0, 16, 10);

// The play switch.
constexpr uint32_t k_sw_play = 0x00000010;

// What the running routine printed and queued last: its adapter leaves the
// guest registers as the later of the two left them. The print's own
// registers are the console's note (left_flush), the command's the sound
// queue's (sound_queue_leave_registers). A frame returns with r3 as its
// last call, the leave check, left it.
struct last_outputs {
  uint32_t prints, commands;
  bool command_last;
  uint32_t exit_answer;
};
last_outputs lo;

void lo_reset() {
  diag_left_drop();
  lo = {};
}

void lo_leave() {
  if (lo.commands == 0) {
    left_flush();
    return;
  }
  if (lo.command_last) {
    left_flush();
    sound_queue_leave_registers();
  } else {
    sound_queue_leave_registers();
    left_flush();
  }
}

void send(uint32_t command) {
  (void)sound_queue_command(command);
  lo.commands++;
  lo.command_last = true;
}

uint32_t entry_at(uint32_t list, uint32_t index) {
  return list + 4 + k_sndtest_entry_bytes * index;
}
uint32_t current_entry(uint32_t list) { return entry_at(list, kt_r16(k_sndtest_entry)); }

// The timer as a play stores it: its high halfword 0, its low the entry's
// duration.
void timer_start(uint32_t entry) {
  kt_w16(k_sndtest_timer, 0);
  kt_w16(k_sndtest_timer_low, kt_r16(entry + k_sndtest_duration));
}
// The timer less one, stored; answers it.
int32_t timer_tick() {
  const int32_t timer = int32_t(kt_r32(k_sndtest_timer)) - 1;
  kt_w32(k_sndtest_timer, uint32_t(timer));
  return timer;
}

void effect_play(uint32_t entry) {
  send(k_snd_effect_base + kt_r16(entry + k_sndtest_play));
}
// The stop code is read as a signed halfword and added.
void effect_stop(uint32_t entry) {
  const uint16_t stop = kt_r16(entry + k_sndtest_stop);
  if (stop != k_sndtest_no_stop) send(k_snd_effect_base + uint32_t(int32_t(int16_t(stop))));
}
void music_play(uint32_t entry) { send(k_snd_music_base | kt_r16(entry + k_sndtest_play)); }
void music_stop(uint32_t) { send(k_snd_music_off); }

void page_enter(const uint32_t (&titles)[3], bool timer_clear) {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  kt_w16(k_sndtest_entry, 0);
  if (timer_clear) kt_w32(k_sndtest_timer, 0);
  st_print_page(titles);
}

// One list of a timed page (the manual effects test and the music test).
struct timed_page {
  uint32_t list, label, format, step_command;
  void (*play)(uint32_t entry);
  void (*time_out)(uint32_t entry);
};
constexpr timed_page k_effects_page = {k_sndtest_effects, k_sndtest_effects_label,
                                       k_sndtest_effects_format, k_snd_effects_off,
                                       effect_play, effect_stop};
constexpr timed_page k_music_page = {k_sndtest_music, k_sndtest_music_label,
                                     k_sndtest_music_format, k_snd_music_off,
                                     music_play, music_stop};

// The step by the next and previous edges; answers whether one was taken.
bool step_by_edges(uint32_t edges, uint32_t list, uint32_t off_command) {
  if ((edges & k_sw_next) != 0) {
    st_step(list, 1, off_command);
  } else if ((edges & k_sw_previous) != 0) {
    st_step(list, -1, off_command);
  } else {
    return false;
  }
  return true;
}

sndtest_event timed_frame(const timed_page& page) {
  sndtest_event event = sndtest_event::none;
  if (timer_tick() == 0) {
    page.time_out(current_entry(page.list));
    event = sndtest_event::timed_out;
  } else {
    const uint32_t entry = current_entry(page.list);
    st_print_name(page.label, page.format, entry);
    const uint32_t edges = kt_r32(k_switch_pressed);
    if ((edges & k_sw_play) != 0) {
      page.play(entry);
      timer_start(entry);
      event = sndtest_event::played;
    } else if (step_by_edges(edges, page.list, page.step_command)) {
      event = sndtest_event::stepped;
    }
  }
  (void)sndtest_exit_check();
  return event;
}

}  // namespace

// ---- the pages' helpers --------------------------------------------------------------------------

uint32_t print_guest(uint32_t cell, uint32_t format, bool has_argument, uint32_t argument) {
  lo.prints++;
  lo.command_last = false;
  return has_argument ? con_printf_c(cell, format, argument) : con_printf_c(cell, format);
}

void st_print_page(const uint32_t (&titles)[3]) {
  text_layers_clear();
  (void)print_guest(k_st_title_cells[0], titles[0], false, 0);
  (void)print_guest(k_st_title_cells[1], titles[1], false, 0);
  (void)print_guest(k_st_title_cells[2], titles[2], true, kt_r32(k_exit_text_word));
}

void st_print_name(uint32_t label, uint32_t format, uint32_t entry) {
  (void)print_guest(k_st_name_cell, label, false, 0);
  (void)print_guest(k_st_name_cell, format, true, kt_r32(entry + k_sndtest_name));
}

void st_step(uint32_t list, int32_t direction, uint32_t off_command) {
  send(off_command);
  const int32_t count = int32_t(kt_r32(list));
  int32_t index = int32_t(kt_r16(k_sndtest_entry)) + direction;
  if (direction > 0 && index >= count) index = 0;
  if (direction < 0 && index < 0) index = count - 1;
  kt_w16(k_sndtest_entry, uint16_t(index));
}

// ---- the pages ---------------------------------------------------------------------------------

// The list index is cleared as the whole word the guest stores: the drive
// test's countdown, the word's second halfword, goes with it.
void sndtest_auto_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  kt_w32(k_sndtest_entry, 0);
  kt_w32(k_sndtest_timer, 0);
  text_layers_clear();
  (void)con_printf_c(k_sndtest_title_cell, k_sndtest_auto_title_format);
  (void)con_printf_c(k_test_foot_cell, k_sndtest_auto_foot_format, kt_r32(k_exit_text_word));
}

// A frame with nothing playing starts the current entry, and the frame in
// which its timer runs out stops it and moves on, so one idle frame lies
// between two entries. The test ends once the index reaches or passes the
// count: a list of no entries leaves after its one slot.
sndtest_event sndtest_auto_frame() {
  sndtest_event event = sndtest_event::none;
  const int32_t timer = timer_tick();
  const uint32_t entry = current_entry(k_sndtest_effects);
  if (timer == 0) {
    effect_stop(entry);
    uint32_t index = kt_r16(k_sndtest_entry) + 1u;
    if (int32_t(index) >= int32_t(kt_r32(k_sndtest_effects))) {
      kt_w8(k_test_page, k_page_sound_menu);
      index = 0;
    }
    kt_w16(k_sndtest_entry, uint16_t(index));
    event = sndtest_event::timed_out;
  } else if (timer < 0) {
    st_print_name(k_sndtest_auto_label, k_sndtest_auto_format, entry);
    effect_play(entry);
    timer_start(entry);
    event = sndtest_event::played;
  }
  (void)sndtest_exit_check();
  return event;
}

void sndtest_manual_enter() { page_enter(k_sndtest_effects_titles, true); }

sndtest_event sndtest_manual_frame() { return timed_frame(k_effects_page); }

// The engine test keeps the timer as it stands: it has none of its own.
void sndtest_engine_enter() { page_enter(k_sndtest_engine_titles, false); }

sndtest_event sndtest_engine_frame() {
  sndtest_event event = sndtest_event::none;
  const uint32_t entry = current_entry(k_sndtest_engines);
  st_print_name(k_sndtest_engine_label, k_sndtest_engine_format, entry);
  const uint32_t edges = kt_r32(k_switch_pressed);
  if ((edges & k_sw_play) != 0) {
    send(k_snd_engine_base | kt_r16(entry + k_sndtest_play));
    send(k_snd_engine_start);
    event = sndtest_event::played;
  } else if (step_by_edges(edges, k_sndtest_engines, k_snd_effects_off)) {
    event = sndtest_event::stepped;
  }
  (void)sndtest_exit_check();
  return event;
}

void sndtest_music_enter() { page_enter(k_sndtest_music_titles, true); }

sndtest_event sndtest_music_frame() { return timed_frame(k_music_page); }

uint32_t sndtest_exit_check() {
  lo.exit_answer = 0;
  if ((kt_r32(k_switch_pressed) & k_sw_select) == 0) return 0;
  kt_w8(k_test_page, k_page_sound_menu);
  sndtest_silence();
  lo.exit_answer = 1;
  return 1;
}

void sndtest_silence() {
  send(k_snd_music_off);
  send(k_snd_effects_off);
}

// ---- adapters ------------------------------------------------------------------------------------
//
// Each leaves the registers of its last print or command, whichever came
// later; the frames and the leave check leave r3 the leave check's answer.

#define SNDTEST_ADAPTER(name)      \
  void name##_abi() {              \
    lo_reset();                    \
    (void)name();                  \
    lo_leave();                    \
    kt_ctx.r[3] = lo.exit_answer;  \
  }
SNDTEST_ADAPTER(sndtest_auto_frame)
SNDTEST_ADAPTER(sndtest_manual_frame)
SNDTEST_ADAPTER(sndtest_engine_frame)
SNDTEST_ADAPTER(sndtest_music_frame)
SNDTEST_ADAPTER(sndtest_exit_check)
#undef SNDTEST_ADAPTER

#define SNDTEST_VOID_ADAPTER(name) \
  void name##_abi() {              \
    lo_reset();                    \
    name();                        \
    lo_leave();                    \
  }
SNDTEST_VOID_ADAPTER(sndtest_manual_enter)
SNDTEST_VOID_ADAPTER(sndtest_engine_enter)
SNDTEST_VOID_ADAPTER(sndtest_music_enter)
SNDTEST_VOID_ADAPTER(sndtest_silence)
#undef SNDTEST_VOID_ADAPTER

TESTMODE_SOUND_TEST_ROUTINES(KT_ROUTINE_FORMS)
