// Force feedback, not yet driven: no hint is set, no motor turns.
#include "drive/ffb.h"

int ffb_pad_backend_hints(const char*) { return 0; }
void ffb_set_di_only(int) {}
void ffb_pad_open(_SDL_GameController*) {}
void ffb_pad_close() {}
void ffb_field(_SDL_GameController*) {}
