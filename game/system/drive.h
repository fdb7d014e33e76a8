// The drive board's command ring, its effects and its start-up handshake.
//
// Game code queues wheel commands, a byte each, into a 256-slot ring in
// guest RAM; the vblank routine sends at most one a field to the drive
// register and reads the board's status byte back. Once a field the effect
// choice turns the player car's state into a command byte, and the effects
// that take the wheel over hold the speed-scaled idle byte off for a number
// of fields. The ring's indices are bytes, so every access stays in its
// slots; a producer more than 255 bytes ahead overwrites unsent bytes.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// The flag byte's bits: the ring enabled, and the effects that an idle
// field closes (a generic one, friction, vibration).
constexpr uint8_t k_drive_enabled = 0x01;
constexpr uint8_t k_drive_effect = 0x02;
constexpr uint8_t k_drive_friction = 0x04;
constexpr uint8_t k_drive_vibration = 0x08;

// The handshake's bounds, in fields.
constexpr uint32_t k_drive_settle_fields = 4;
constexpr uint32_t k_drive_poll_fields = 1711;
constexpr uint32_t k_drive_wait_fields = 570;

// ---- the ring ------------------------------------------------------------------------------

// Queues the byte unless it is the last one queued; returns 1 when queued.
uint32_t drive_cmd(uint32_t command);
// Empties the ring and enables it, with no effect active.
void drive_queue_reset();
// Sends the byte at the read index when the ring is enabled and holds one,
// then reads the board's status byte; returns 1 when a byte was sent.
uint32_t drive_board_service();
// The status byte last read.
uint32_t drive_status_check();

// ---- effects -------------------------------------------------------------------------------

// Queues the byte and holds it for 14 fields.
void drive_kick(uint32_t command);
// Queues the hit (0x9C) and holds it for 28 fields.
void drive_hit();
// Friction on (0x20), once until an idle field closes it.
void drive_friction_on();
// The effect of the field for the player car, while a racing state runs.
void drive_update();
// The speed-scaled idle byte, after closing an active effect and once the
// hold has run out.
void drive_idle();
// Closes one active effect (vibration, friction, then the generic one).
void drive_end_effect();
// The effects of one car record (its guest address): each queues its byte
// under the rule of drive_cmd.
void drive_crash_spin(uint32_t car);
void drive_wall_scrape(uint32_t car);
void drive_vibrate(uint32_t car);
void drive_section_sequence(uint32_t car);
void drive_power_slide(uint32_t car);
void drive_slide_friction(uint32_t car);
void drive_effect_9c(uint32_t car);
void drive_effect_90(uint32_t car);

// ---- start-up ------------------------------------------------------------------------------

// Prints the text at a guest address at the drive board's cell.
void drive_message(uint32_t text);
// The start-up handshake with the drive board; returns at once, after its
// last text, when no board answers.
void drive_board_init();
