// The drive board's command ring, its effects and its start-up handshake,
// as guest routines at their guest addresses. The game's field work fills
// the ring and the vblank routine drains it: the service writes only the
// read index and the status byte, the producers only the slots, the write
// index and the last command, and the 0xFF behind the last queued byte
// keeps the service behind the producer.
#include "game/system/drive.h"

#include "game/system/car_record_map.h"
#include "game/system/console.h"
#include "game/system/field_time.h"
#include "game/system/system_map.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// Marks the end of the queued bytes. The service never looks at the write index: it stops where it
// reads this value, so 0xFF cannot itself be sent as a command through the ring.
constexpr uint8_t k_free_slot = 0xFF;

// The hold timers, in fields.
constexpr uint8_t k_hold_kick = 14;
constexpr uint8_t k_hold_hit = 28;
constexpr uint8_t k_hold_long = 57;

// The idle byte's and the vibration's speed range.
constexpr int32_t k_speed_top = 256;

// The handshake's status nibbles and answers.
constexpr uint8_t k_status_ready = 0xE0;
constexpr uint8_t k_status_asking = 0xC0;
constexpr uint8_t k_status_cabin = 0xCE;
constexpr uint8_t k_status_steering = 0xCD;
constexpr uint8_t k_status_table = 0xCC;
constexpr uint8_t k_handshake_command = 0xCB;

// The guest's frame around the print, and where its empty argument list
// starts in it.
constexpr uint32_t k_message_frame = 32;
constexpr uint32_t k_message_args = 8;

// Read as signed, because the idle and vibration bytes have a branch of their own for a negative
// speed.
int32_t speed_of(uint32_t car) { return int32_t(kt_r32(car + k_car_speed)); }

// The slide value's magnitude, taken in 32 bits: -32768 is 32768.
int32_t slide_magnitude(uint32_t car) {
  int32_t slide = int16_t(kt_r16(car + k_car_rear_slip));
  return slide < 0 ? -slide : slide;
}

void hold(uint8_t fields) { kt_w8(k_drive_hold, fields); }
uint8_t flags() { return uint8_t(kt_r8(k_drive_flags)); }
void set_flags(uint8_t value) { kt_w8(k_drive_flags, value); }

// The player car's record lies whole in guest RAM, or no effect is chosen.
bool car_in_ram(uint32_t car) { return car != 0 && car <= k_player_car_last; }

// The effects made as charged guest calls: the record in r4, charged to
// the effect's address.
void drive_effect_9c_asm(uint32_t car) {
  kt_ctx.r[4] = car;
  kt_dcall(k_fn_drive_effect_9c, [car] { drive_effect_9c(car); });
}
void drive_effect_90_asm(uint32_t car) {
  kt_ctx.r[4] = car;
  kt_dcall(k_fn_drive_effect_90, [car] { drive_effect_90(car); });
}
void drive_power_slide_asm(uint32_t car) {
  kt_ctx.r[4] = car;
  kt_dcall(k_fn_drive_power_slide, [car] { drive_power_slide(car); });
}
void drive_slide_friction_asm(uint32_t car) {
  kt_ctx.r[4] = car;
  kt_dcall(k_fn_drive_slide_friction, [car] { drive_slide_friction(car); });
}

// The effect choice: the first test that holds wins.
enum class drive_case {
  idle,
  friction,
  hit,
  crash_spin,
  wall_scrape,
  kick_left,
  kick_right,
  vibrate,
  section,
  effect_9c,
  effect_90,
  power_slide,
  slide_friction,
};

// Reads the car and the effect state and changes nothing; drive_update acts on the result. The
// order is the priority: a spinning car that also touches something gets crash_spin, not hit.
drive_case choose(uint32_t car) {
  // Stands before the speed test, so a car at rest still gets friction while this bit is set.
  if (kt_r32(kt_r32(k_drive_friction_task)) & 0x00008000) return drive_case::friction;
  if (speed_of(car) == 0) return drive_case::idle;
  // Holds only while the two nodes differ, and then comes before every crash, contact and slide
  // test below.
  if (kt_r16(car + k_car_quad_node) != kt_r16(car + k_car_prev_quad_node)) {
    return drive_case::section;
  }
  uint32_t status = kt_r32(k_effect_status1) | kt_r32(k_effect_status2);
  if (status & 0x04000000) return drive_case::effect_9c;
  if (status & 0x80000000) return drive_case::friction;
  if (kt_r8(car + k_car_spin_count) != 0) return drive_case::crash_spin;
  if (kt_r16(car + k_car_crash_off) != 0) return drive_case::friction;
  if (kt_r8(car + k_car_spark_strength) != 0) return drive_case::wall_scrape;
  if (kt_r8(car + k_car_contact_side) != 0xFF) return drive_case::hit;
  uint32_t contact1 = kt_r16(car + car_wheel_surface(0));
  uint32_t contact2 = kt_r16(car + car_wheel_surface(1));
  if (contact1 & 0x0100) return drive_case::kick_left;
  if (contact2 & 0x0100) return drive_case::kick_right;
  if ((contact1 | contact2) & 0x000C) return drive_case::vibrate;
  int32_t kerb = int8_t(kt_r8(car + k_car_shift_timer));
  if (kerb == 31 || kerb == -31) return drive_case::effect_90;
  int32_t slide = slide_magnitude(car);
  if (slide > 0x800) return drive_case::power_slide;
  // Slides from 0x400 to 0x800 count only while friction is already on; without the flag the same
  // slide falls through to idle. Above 0x800 the flag does not matter.
  if (slide >= 0x400 && (flags() & k_drive_friction)) return drive_case::slide_friction;
  return drive_case::idle;
}

}  // namespace

// ---- the ring ------------------------------------------------------------------------------

uint32_t drive_cmd(uint32_t command) {
  uint8_t byte = uint8_t(command);
  // A repeat of the last queued byte is dropped, so an effect chosen in many successive updates
  // sends its command once. The comparison is with the last byte queued, whether or not the
  // service has sent it yet.
  if (byte == kt_r8(k_drive_last)) return 0;
  uint8_t write = uint8_t(kt_r8(k_drive_write));
  kt_w8(k_drive_ring + write, byte);
  kt_w8(k_drive_last, byte);
  // The 8-bit index wraps from 255 to 0. From an empty ring at index 0, one command leaves the
  // byte in slot 0, the marker in slot 1 and the write index at 1; the service sends slot 0 and
  // then stops at slot 1.
  write = uint8_t(write + 1);
  kt_w8(k_drive_write, write);
  kt_w8(k_drive_ring + write, k_free_slot);
  return 1;
}

void drive_queue_reset() {
  for (uint32_t slot = 0; slot < k_drive_ring_slots; slot++) {
    kt_w8(k_drive_ring + slot, k_free_slot);
  }
  kt_w8(k_drive_read, 0);
  kt_w8(k_drive_write, 0);
  // With the last command at 0, a first command of 0x00 after a reset counts as a repeat and is
  // not queued.
  kt_w8(k_drive_last, 0);
  // Overwrites the whole flag byte, so open vibration, friction and other effects are forgotten
  // without their closing commands.
  set_flags(k_drive_enabled);
}

// Sends at most one byte a call, so a burst of commands leaves over as many calls. The return
// value is 1 when a byte went out.
uint32_t drive_board_service() {
  uint32_t sent = 0;
  if (flags() & k_drive_enabled) {
    uint8_t read = uint8_t(kt_r8(k_drive_read));
    uint8_t byte = uint8_t(kt_r8(k_drive_ring + read));
    if (byte != k_free_slot) {
      kt_w8(k_io_drive_command, byte);
      kt_w8(k_drive_read, uint8_t(read + 1));
      sent = 1;
    }
  }
  // Runs even when sending is disabled or the ring is empty. drive_status_check reads this copy,
  // not the port, so its answer is as old as the last service.
  kt_w8(k_drive_status, kt_r8(k_io_drive_status));
  return sent;
}

uint32_t drive_status_check() { return kt_r8(k_drive_status); }

// ---- effects -------------------------------------------------------------------------------

void drive_kick(uint32_t command) {
  drive_cmd(command);
  hold(k_hold_kick);
}

// The hold is renewed on every call, even when drive_cmd drops the repeated 0x9C, so the count
// starts only after the contact ends.
void drive_hit() {
  hold(k_hold_hit);
  drive_cmd(0x9C);
}

void drive_friction_on() {
  if (flags() & k_drive_friction) return;
  set_flags(flags() | k_drive_friction);
  drive_cmd(0x20);
}

// Closes one effect a call, vibration before friction before the rest. With vibration and friction
// both open, the first call queues 0x30 and the next one 0x2F.
void drive_end_effect() {
  uint8_t now = flags();
  uint8_t closed;
  uint8_t command;
  if (now & k_drive_vibration) {
    closed = k_drive_vibration, command = 0x30;
  } else if (now & k_drive_friction) {
    closed = k_drive_friction, command = 0x2F;
  } else if (now & k_drive_effect) {
    closed = k_drive_effect, command = 0x00;
  } else {
    return;
  }
  set_flags(now & ~closed);
  drive_cmd(command);
  // drive_idle reads the hold right after this, counts it down to 0 and returns, so the closing
  // command is not followed by an idle byte in the same call.
  hold(1);
}

void drive_idle() {
  drive_end_effect();
  uint8_t held = uint8_t(kt_r8(k_drive_hold));
  // Holds count down only here, in calls where idle is chosen. After a kick's 14, fourteen idle
  // calls pass silently and the fifteenth queues the idle byte.
  if (held != 0) {
    hold(uint8_t(held - 1));
    return;
  }
  int32_t v = speed_of(kt_r32(k_player_car));
  uint32_t command;
  if (v == 0 || v >= k_speed_top) {
    command = 0x17;
  } else if (v < 0) {
    command = 0x10;
  } else {
    // Eight steps of 32: speed 100 gives 3 and so 0x13, speed 255 gives 0x17, the same byte as for
    // standing still and for 256 and above.
    command = uint32_t(v >> 5) | 0x10;
  }
  drive_cmd(command);
}

void drive_crash_spin(uint32_t car) {
  uint32_t state = kt_r8(car + k_car_spin_count);
  // Acts at two values of the count only, so one spin gives at most two pulses; at other values
  // the hold stays as it was.
  if (state != 0x1C && state != 0x0A) return;
  drive_cmd((kt_r8(car + k_car_spin_direction) & 0x80) ? 0x57 : 0x67);
  hold(k_hold_hit);
}

void drive_wall_scrape(uint32_t car) {
  uint32_t state = kt_r8(car + k_car_spark_strength);
  if (state != 0x2B && state != 0x0A) return;
  drive_cmd((kt_r8(car + k_car_wall_side) & 0x02) ? 0x63 : 0x53);
  hold(k_hold_kick);
}

void drive_vibrate(uint32_t car) {
  int32_t v = speed_of(car);
  uint32_t command;
  if (v < 0) {
    command = 0x31;
  } else if (v >= k_speed_top) {
    command = 0x3F;
  } else {
    // Bit 0 is already set in 0x31, so neighbouring steps share a byte: speeds 96 to 127 give 6 or
    // 7 and both become 0x37.
    command = uint32_t(v >> 4) | 0x31;
  }
  set_flags(flags() | k_drive_vibration);
  drive_cmd(command);
}

// The lowest set bit among 0x0002 to 0x0010 decides. With 0x0002 set and course 0 nothing is
// queued, and the higher bits are not tried.
void drive_section_sequence(uint32_t car) {
  uint32_t section = kt_r16(car + k_car_quad_node);
  if (section & 0x0002) {
    if (kt_r8(k_course) != 0) drive_cmd(0x03);
  } else if (section & 0x0004) {
    drive_cmd(0x05);
  } else if (section & 0x0008) {
    drive_cmd(0x03);
  } else if (section & 0x0010) {
    drive_cmd(0x04);
  } else {
    drive_cmd(0x00);
  }
}

void drive_power_slide(uint32_t car) {
  // Marks friction as open without queueing 0x20, so that drive_end_effect later releases it with
  // 0x2F.
  set_flags(flags() | k_drive_friction);
  drive_cmd(int16_t(kt_r16(car + k_car_rear_slip)) > 0 ? 0x4F : 0x47);
  hold(k_hold_long);
}

void drive_slide_friction(uint32_t car) {
  int32_t magnitude = slide_magnitude(car);
  // A slide of exactly 0x800 still arrives here. Uncapped, 2048 >> 7 is 16 and the result -1,
  // whose low byte is the free-slot marker; capped, it gives 0x20. A slide of 0x400 gives 15 - 8 =
  // 7, so 0x27.
  if (magnitude > 2047) magnitude = 2047;
  drive_cmd(0x20 | uint32_t(15 - (magnitude >> 7)));
}

void drive_effect_9c(uint32_t) {
  // Makes 0x17 the last command, so the 0x9C behind it is queued even when 0x9C was the last one
  // before.
  drive_cmd(0x17);
  drive_cmd(0x9C);
  hold(k_hold_long);
}

void drive_effect_90(uint32_t) {
  drive_cmd(0x90);
  hold(k_hold_long);
}

void drive_update() {
  if ((kt_r32(k_state_mask) & kt_r32(k_race_states)) == 0) return;
  uint32_t car = kt_r32(k_player_car);
  if (!car_in_ram(car)) return;
  switch (choose(car)) {
    case drive_case::idle: drive_idle(); break;
    case drive_case::friction: drive_friction_on(); break;
    case drive_case::hit: drive_hit(); break;
    case drive_case::crash_spin: drive_crash_spin(car); break;
    case drive_case::wall_scrape: drive_wall_scrape(car); break;
    case drive_case::kick_left: drive_kick(0x50); break;
    case drive_case::kick_right: drive_kick(0x60); break;
    case drive_case::vibrate: drive_vibrate(car); break;
    case drive_case::section: drive_section_sequence(car); break;
    case drive_case::effect_9c: drive_effect_9c_asm(car); break;
    case drive_case::effect_90: drive_effect_90_asm(car); break;
    case drive_case::power_slide: drive_power_slide_asm(car); break;
    case drive_case::slide_friction: drive_slide_friction_asm(car); break;
  }
}

// ---- start-up ------------------------------------------------------------------------------

// The list is empty; the frame's back chain is the caller's stack pointer.
void drive_message(uint32_t text) {
  uint32_t sp = kt_ctx.r[1];
  uint32_t frame = sp - k_message_frame;
  kt_w32(frame, sp);
  // r1 points at the new frame while the print runs and is put back afterwards. The text is only
  // queued here; it reaches the screen when the command list runs.
  kt_ctx.r[1] = frame;
  con_printf(k_drive_message_cell, frame + k_message_args, text, k_fn_text_draw, 0);
  kt_ctx.r[1] = sp;
}

namespace {

bool test_requested() { return kt_r8(k_test_request) != 0; }
uint8_t status_nibble() { return uint8_t(drive_status_check() & 0xF0); }

// The settings poll: true when the board is ready for the wait, false when
// the handshake ends at its last text.
bool settings_poll() {
  drive_message(k_drive_text_poll);
  for (uint32_t field = 0; field < k_drive_poll_fields; field++) {
    // The wait comes before the read because the status copy changes only when the service runs.
    wait_vblank_asm();
    if (test_requested()) return false;
    uint8_t status = uint8_t(drive_status_check());
    if ((status & 0xF0) == k_status_ready) return true;
    if (status == k_status_cabin) {
      // Setting bytes go straight to the port, past the ring, so equal values are not dropped as
      // repeats and may be sent again each field the board asks.
      kt_w8(k_io_drive_command, kt_r8(k_setting_cabin_centre));
    } else if (status == k_status_steering) {
      kt_w8(k_io_drive_command, kt_r8(k_setting_steering_centre));
    } else if (status == k_status_table) {
      kt_w8(k_io_drive_command, kt_r8(k_drive_setting_table + kt_r8(k_setting_drive_index)));
      // The table byte is the last answer: the handshake ends here and ready_wait is skipped.
      return false;
    }
  }
  // Running out of fields leads to ready_wait too, just like a ready status.
  return true;
}

void ready_wait() {
  drive_message(k_drive_text_wait);
  // Waits the full count without looking at the status; only a test request ends it early.
  for (uint32_t field = 0; field < k_drive_wait_fields; field++) {
    wait_vblank_asm();
    if (test_requested()) return;
  }
}

}  // namespace

void drive_board_init() {
  // Must come first: it enables sending and clears the last command, so the handshake byte is sure
  // to be queued.
  drive_queue_reset();
  drive_cmd(k_handshake_command);
  // Gives the service time to send the handshake byte and bring back the answer before the status
  // is judged.
  for (uint32_t field = 0; field < k_drive_settle_fields; field++) wait_vblank_asm();
  uint8_t nibble = status_nibble();
  // A ready board goes straight to the wait, an asking one through the poll first. Any other
  // answer, such as none at all, goes directly to the last text.
  if (nibble == k_status_ready || (nibble == k_status_asking && settings_poll())) ready_wait();
  drive_message(k_drive_text_done);
}

// ---- adapters ------------------------------------------------------------------------------

SYSTEM_DRIVE_ROUTINES(KT_ROUTINE_FORMS)
