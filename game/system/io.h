// The I/O board's start-up, service switches and analogue inputs, and the
// port's per-field hook.
//
// The analogue channels are sampled once a field by adc_update, which first
// hands the host the port's options stored in the settings record and the
// game's current state through the runtime's port-settings calls. The
// switch reads, lamps and interrupt stamps are in system_services.h.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"
#include "runtime/startup/port.h"

// Writes the board's two set-up registers and clears the lamp shadow.
void io_init();
// Reads the service switches into their record at 0x1000E0 (current,
// pressed, released, toggle bytes, 1 = closed); returns the register byte
// inverted, 1 = closed.
uint32_t service_read();
// The first conversion round: every channel's history holds four copies of
// its first sample.
void adc_init();
// The port hook, then a conversion round.
void adc_update();

// The port hook alone: the HUD rows, the settings hand-over below, the
// telemetry and the road-probe diagnostic.
void io_port_hook();

// The hook's hand-over of the settings: the input and force-feedback
// values, the transmission, the link's probes and state and the
// multiplayer pages' poll. The viewport hook repeats it, so the host has
// them whenever the game draws.
void io_port_settings();

// The force model's load, road and impact (values 1-3) replaced by the
// input page's FFB CENTRE, FFB VIBRATION and FFB KICKS, except where
// given[i] says a diagnostic switch gave value i.
void port_ffb_follow_input(kaltorrecomp_ffb2_settings* ffb, const kaltorrecomp_input_settings& in,
                           const bool given[8]);
// The link's state as the host takes it: the game state, the link
// status (signed) and the racers.
struct port_link_values {
  int32_t game_state, link_status, racers;
};
port_link_values port_link_state_values();

// Whether the HUD record is present and shows the HUD (bit 0x00000001 of
// its first word).
bool io_hud_shown();
// The HUD's rectangles to the host while it shows, else none: the hook's
// report, which the HUD's driver makes too.
void io_hud_report();

// Tests and start-up only: the diagnostic switches read afresh on next use
// and the hook's call count back to 0.
void io_reset();
