// Force feedback on pads and wheels: what the host platform tells it and
// asks of it.
#pragma once

struct _SDL_GameController;

// Before SDL starts: reads the force-feedback module's pad keys from the
// settings file and may set SDL's joystick hints. 1 when it set them.
int ffb_pad_backend_hints(const char* settings_path);
// Whether SDL's joysticks are limited to the direct-input driver.
void ffb_set_di_only(int flag);
// The platform's pad came or went.
void ffb_pad_open(_SDL_GameController* pad);
void ffb_pad_close();
// The per-field step for the open pad (null when none).
void ffb_field(_SDL_GameController* pad);
