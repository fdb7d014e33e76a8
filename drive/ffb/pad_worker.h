// The gamepad vibration worker "pad_wgi": a thread that follows the
// platform's list of gamepads and sets the first one's four motors
// whenever the pad posts new levels. It reaches the platform only through
// the record of os/os_pad.h.
#pragma once

// Starts the worker: the gamepads seen + 1 (1: it runs, none seen yet), or
// -1 when it cannot start. With the worker already there, the same answer
// as it runs or not.
int pad_wgi_start();
// The gamepads the last look found while the worker exists, else 0.
int pad_wgi_count();
// The four levels 0..1 (heavy, light, left trigger, right trigger) for the
// worker to send; ignored unless it runs.
void pad_wgi_post(double heavy, double light, double left, double right);
// Ends the worker and waits for it; the motors keep their last levels.
void pad_wgi_stop();
int pad_wgi_running();

// Tests only: the platform's gamepad interface the next start uses (null:
// this platform's).
struct os_pad_api;
void pad_wgi_set_api(const os_pad_api* pad);
