// The device-operations record over OpenGL 4.5 core. The picture it draws
// follows the conventions the programs are written for: the upper-left
// origin with rows top first, depth from zero to one, reversed (cleared to
// 0, nearer is greater), integer textures fetched unfiltered. The back
// buffer is a framebuffer of the device's own; the present copies it to the
// window flipped once, so that read-backs and screenshots see the picture
// top row first. Every call comes from the thread the context is current
// on.
#pragma once

#include "render/device.h"
#include "render/gl/gl_window.h"

// Makes the device on the window's context and leaves the context current
// on the calling thread, with a back buffer of the window's drawable size
// (the canvas size while the drawable has no area, as when the window
// starts minimised): the record, or null when the context is not GL 4.5
// core or the back buffer cannot be made (a "[gl] ..." line says why).
const render_device_ops* gl_device_open(render_native_window* window, int canvas_width, int canvas_height);
// Releases every object and the context's current state on this thread.
void gl_device_close();
// The calling thread takes the context (1) or gives it up (0).
void gl_device_attach(int on);

// Tests only: from now on the named program is refused, as if its text did
// not compile (create_program gives {0}, with a log line), or with
// k_gl_refuse_layout its vertex layout is (check_layout gives 0); null
// removes the refusal. It outlasts closing the device, so a test can make a
// presenter's set-up meet it.
enum gl_test_refusal : int { k_gl_refuse_program = 0, k_gl_refuse_layout = 1 };
void gl_device_test_refuse(const char* name, gl_test_refusal how = k_gl_refuse_program);
// Tests only: the named program is compiled from this GLSL text in place of
// its own (its name and stage stay the program's); null gives it its own
// text again, and a null name gives every program its own. The text is
// copied. Like a refusal it outlasts closing the device.
void gl_device_test_text(const char* name, const char* glsl);
