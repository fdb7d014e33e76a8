// The gamepad vibration worker: this platform has no gamepad interface, so
// it never starts and the pad keeps SDL's rumble.
#include "drive/ffb_wgi.h"

int pad_wgi_start() { return -1; }
int pad_wgi_count() { return 0; }
void pad_wgi_post(double, double, double, double) {}
void pad_wgi_stop() {}
int pad_wgi_running() { return 0; }
