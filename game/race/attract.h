// Power-on and the attract sequence: states 0 to 11 and the opening's and
// the demo's sub-states. Without a link and without a start the loop runs
// the opening (a region page, the logo, the link wait), the demo race, the
// best-times page, the attract scene and the title page, then again from
// state 2.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// State 0: the power-on check (a warm restart goes straight to state 2),
// then the power-on services. State 1: the notice page's wait.
void power_on();
void power_on_wait();
// State 2: the screen and the tasks reset, state 3 at sub-state 0.
void attract_reset();
// The opening's sub-states.
void opening_title();
void opening_hold();
void opening_logo();
void opening_link_sync();
void opening_done();
// The button code: its position cleared, and advanced by this field's VIEW
// buttons (back to 0 on a miss).
void button_code_reset();
void button_code_poll();
// State 4: the demo race's set-up. The demo's sub-states.
void demo_init();
void demo_start_tasks();
void demo_drive();
void demo_done();
// States 6 and 7: the best-times page. 8 and 9: the attract scene.
void demo_after_init();
void demo_after_wait();
void attract_scene_init();
void attract_scene_wait();
// The next demo course and car from the program image's tables.
void attract_demo_select_next();
// States 10 and 11: the title page.
void attract_title_init();
void attract_title_wait();
