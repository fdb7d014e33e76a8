// The port settings push of the port's test pages: every frame a page
// runs, the option bytes of the first settings record's copy go to the
// host, decoded as the game system layer decodes them in play, each one
// open to a diagnostic switch; on INPUT SETTINGS the force-feedback test
// follows the held start buttons.
#pragma once
#include <cstdint>

#include "runtime/startup/port.h"

// The host's calls, in the order the push makes them. Tests hold a
// recording one; the runtime's calls are the default.
struct port_push_host {
  void (*video)(int32_t canvas_width, int32_t aspect_width, int32_t aspect_height, int32_t lines);
  void (*framerate)(int32_t unlocked);
  void (*vsync)(int32_t on);
  void (*input)(const kaltorrecomp_input_settings* values);
  void (*trans)(int32_t flag);
  void (*ffb2)(const kaltorrecomp_ffb2_settings* values);
  void (*link_set_probes)(link_ground_probe ground, link_car_probe car);
  void (*link_state)(int32_t game_state, int32_t link_status, int32_t racers);
  void (*soundtrack)(int flag);
  void (*ffb_test)(int32_t direction);
};
// Null puts the runtime's calls back.
void port_push_set_host_for_test(const port_push_host* host);

// Every option to the host (nothing with the pages off), and on INPUT
// SETTINGS the force-feedback test: -1 while a start button is held on
// "TEST LEFT", 1 on "TEST RIGHT", else 0.
void port_settings_push();

// Reads up to most comma-separated decimal fields into values; returns a
// mask of the fields given (bit i for field i). A field is empty when it
// begins with a comma or the text ends there; a number's tail is ignored
// and a number past the int32 range saturates. Reading stops after the
// most'th field or after a field with no comma behind it.
uint32_t port_debug_fields(const char* text, int32_t* values, uint32_t most);
