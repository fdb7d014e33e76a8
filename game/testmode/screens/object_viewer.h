// The object viewer: any object of the object table alone in front of the
// camera, turned, moved and lit from the cabinet's controls, with a
// readout of its pose, and the reference object beside it.
//
// The pose lives in the guest words the load test and the colour test
// share (testmode_map.h's k_pose_ cells); the entry resets the viewer's
// own, and the colour test starts from test_pose_reset.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The entry page: the next page, the render-state defaults, the text
// layers cleared, the fades and the pose reset, item and object 0 and the
// viewer's gamma slot loaded.
void objview_enter();
// A frame: input, the controls, the light, the scene, the readout (or the
// text layers cleared and the node flag set while VIEW 3 is held), the
// charged frame end and the leave check.
void objview_frame();
// The angles 0, x and y at the image's zero, z at the viewer's start.
void objview_pose_reset();
// x angle a quarter turn, the other angles 0, x and y at the image's zero,
// z at the test pose's distance.
void test_pose_reset();

// The angle halfword at address plus amount, modulo a turn.
void angle_turn(uint32_t address, int32_t amount);
void objview_wheel_xang(int32_t amount);
void objview_wheel_yang(int32_t amount);
void objview_wheel_zang(int32_t amount);
void objview_wheel_light_h(int32_t amount);
void objview_wheel_light_v(int32_t amount);
// The position's x or y plus amount times its step.
void objview_wheel_xpos(int32_t amount);
void objview_wheel_ypos(int32_t amount);

// This frame's controls in their order (START's pose reset, the object
// step, the item step, the item's steering, the pedals' distance); answers
// the object index, with the item value and the held switch word.
uint32_t objview_controls(uint32_t* item, uint32_t* held);
// The light vector of the two light angles at length (a float word of the
// program image), the current matrix kept.
void light_vector(uint32_t length, uint32_t vector[3]);
// The viewer's sun, fog and spot words; answers the light vector.
void objview_lighting(uint32_t vector[3]);
// The viewport, the view matrix and the two object nodes.
void objview_draw(uint32_t object);
// The readout: values, legend and the item's cursor mark.
void objview_print(uint32_t object, uint32_t item, const uint32_t vector[3]);
// The screens' field of view, no explicit frustum, the identity view, and
// the viewport opened.
void pose_viewport_open();
// The object matrix of the pose: translated, then turned about z, x and y.
void pose_object_matrix();
