// The device record of device.h over a real Direct3D 9 device, on Windows:
// the object of SDK version 32, the device on adapter 0 (HAL, hardware
// vertex processing, an X8R8G8B8 back buffer, discard, windowed, no
// automatic depth surface, interval immediate), and the textures, buffers,
// surfaces, programs, declarations and states the back end asks for. One
// device exists at a time, used by the thread that draws the pictures.
#pragma once
#include <cstdint>

#include "render/d3d9/device.h"

struct tg2d_dev_t;

#ifdef _WIN32
// The record over Direct3D 9.
const d3d9_dev_ops* d3d9_com_ops();
// The GPU 2D layers' calls over the same device: the rectangle clear and
// the scissor (r3d_d3d9_use_2d; start-up fills the rest).
const tg2d_dev_t* d3d9_com_2d();

// What the record holds alive, for tests that see a start-up or a shut-down
// leave nothing behind; device_refs is the count the device's own last
// Release answered (0 when every object of it was released first), and
// left_at_release the objects the device's release found still made and
// released itself (0 when the back end released all it made).
struct d3d9_com_alive_t {
  uint32_t textures, buffers, surfaces, shaders, decls;
  int device, object;
  uint32_t device_refs, left_at_release;
};
[[nodiscard]] d3d9_com_alive_t d3d9_com_alive();

// The back end's start-up over this record, its 2D calls and the system's
// HLSL compiler: what the platform calls before r3d_d3d9_init.
void r3d_d3d9_use_system();
// The platform's Direct3D 9 presenter: when the switches choose it
// (r3d_d3d9_chosen: KT_D3D9 begins "1" and KT_SOFT3D is unset), the back
// end is started over this record on the window; 1 when it is up, 0 when
// it was not chosen or did not start (nothing of it is left then, and the
// platform takes the Direct3D 11 presenter).
int r3d_d3d9_platform_start(void* window, int width, int height);
#endif
