// The device-operations record over Direct3D 11 at feature level 11_0: the
// device, its immediate context and the swap chain of the window, with the
// targets, buffers, textures, programs, states and queries the picture core
// asks for. Direct3D's own conventions are those the record was written
// for: the upper-left origin with rows top first, depth from zero to one
// compared with "greater" (cleared to 0), integer textures read by Load.
// The immediate context is used by one thread at a time, whichever it is.
#pragma once
#include <cstdint>

#include "render/d3d11/d3d11_window.h"
#include "render/device.h"

// Makes the device, on the hardware driver or else on the software one
// (WARP), with a swap chain on the window of its client size (the canvas
// size while the client area is empty), or with a back buffer of its own
// when the record names no window: the record, or null when no device can
// be made or the back buffer cannot (a "[d3d11] ..." line says why).
const render_device_ops* d3d11_device_open(render_native_window* window, int canvas_width, int canvas_height);
// Releases every object, the swap chain, the context and the device.
void d3d11_device_close();

// Tests only: from now on the named program is refused, as if its text did
// not compile (create_program gives {0}, with a log line), or with
// k_d3d11_refuse_layout its vertex layout is (check_layout gives 0); null
// removes the refusal. It outlasts closing the device, so a test can make a
// presenter's set-up meet it.
enum d3d11_test_refusal : int { k_d3d11_refuse_program = 0, k_d3d11_refuse_layout = 1 };
void d3d11_device_test_refuse(const char* name, d3d11_test_refusal how = k_d3d11_refuse_program);
// Tests only: the named program is compiled from this HLSL text in place of
// its own, with that entry point (null: the program's own) and the
// program's own profile; its name and stage stay the program's. A null text
// gives it its own text again, and a null name gives every program its
// own. Wine's HLSL compiler takes only a small part of the language, so a
// test under wine gives programs in forms it compiles. The text is copied;
// like a refusal it outlasts closing the device.
void d3d11_device_test_text(const char* name, const char* hlsl, const char* entry = nullptr);
// Tests only: the named program's precompiled code is these bytes in place
// of the build's (none at all when bytes is 0); null code gives it the
// build's again, and a null name gives every program the build's. A
// presenter program is made from it first, an R3D program from it when
// KT_R3D_BAKED is on. The bytes are copied.
void d3d11_device_test_code(const char* name, const uint8_t* code, uint32_t bytes);
// Tests only: while on is 1 the HLSL compiler is missing, as if its library
// were not installed ("[d3d11] d3dcompiler_47.dll not found"), and the
// device cannot be made on either driver ("[d3d11] no device (...)"),
// respectively.
void d3d11_device_test_no_compiler(int on);
void d3d11_device_test_no_device(int on);
