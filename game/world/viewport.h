// The viewport and render-state upload: the render state that scene code
// keeps in the state block (rectangle, field of view or explicit frustum,
// viewport flags, view matrix, sun, fog and spot) becomes the words of the
// viewport node image, which each upload copies into the culling copy as
// the next viewport with a fresh root node; a viewport is closed by its
// screen node and the end of its root list.
//
// Only the parts whose dirty bits are set are rewritten: a viewport takes
// every other word from the one before. The upload routines take the
// image's guest address (k_vp_image) as the guest passes it in r18.
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"

// Row names and native routines: viewport_node_init runs
// r3d_viewport_node_init, node_apply_flags r3d_node_apply_flags, and so on
// for every row but the close and the screen node.

// The image from the program's template, seeded into the scene model.
void r3d_viewport_node_init();
// The flag bits of image words 0 and 27.
void r3d_node_apply_flags(uint32_t image);
// Rectangle and projection: words 3, 8-20 and 26; explicit takes the four
// frustum angles instead of the field of view.
void r3d_viewport_upload(uint32_t image, bool explicit_frustum);
// Fog and spot: words 23 and 28-37.
void r3d_fog_spot_upload(uint32_t image);
// The view matrix into the next view slot, and its inverse.
void r3d_view_matrix_upload();
void r3d_sun_level_upload(uint32_t image);
void r3d_sun_dir_upload(uint32_t image);
// The screen-space terms u0-u3 of the current viewport.
void r3d_screen_space_update(bool explicit_frustum);
// Uploads the dirty parts, then writes the viewport and its root node as
// the next viewport.
void r3d_render_state_upload();
// The integer registers and the carry the registered upload leaves, with
// next the viewport id that follows the one just uploaded.
void render_state_upload_int_regs(uint32_t next);
// The screen node: a screen-fixed object drawn with a matrix from the
// inverse view.
void r3d_screen_matrix_node();
// Adds the screen node under the screen's owner and closes the root list;
// answers the screen node's guest address.
uint32_t r3d_viewport_close();

// ---- helpers shared by the upload routines ------------------------------------------------

// The owner the screen node is added under.
constexpr uint32_t k_screen_owner = 0xFFFD0000;

// The four frustum edge angles A0, A1 (horizontal) and A2, A3 (vertical):
// the explicit ones of the state block, or from the field of view's half
// angle h as (h, -h, 3h/4, -3h/4); widen puts the horizontal pair through
// the port's widening.
void frustum_angles(bool explicit_frustum, int32_t out[4], bool widen);
// The squared pixel size term whose reciprocal square root is viewport word
// 3: (1 / (px width))^2 + (1 / (py height))^2, where an explicit frustum
// that does not straddle the centre takes tan(A0 - A1) / width, resp.
// tan(A2 - A3) / height, instead.
float pixel_angle2(bool explicit_frustum, float width, float height, float px, float py,
                   bool widen);
// A fog or spot level: the product of the floats at the two addresses
// truncated toward zero, values above 255 limited to 255.
int32_t level_byte(uint32_t address, uint32_t scale_address);
// The sun direction turned into view space by the view matrix's rotation
// (the current matrix kept); answers its squared length.
float sun_dir_in_view(float out[3]);
