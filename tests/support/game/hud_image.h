// The program image of the race HUD's tests and benchmark: the program
// window with HUD formats that print what they are:
//   laps           "L%d" one digit, "W%d" two; racers "R%d"; the catch-up
//                  notice "NC"
//   sector lines   "S%d/%d", "NEW", "OLD", "B%d:%02d.%02d", "LAST",
//                  "T%d:%02d.%02d", and the blanks "-1" to "-5"
//   lap banner     "%d:%02d.%02d", blank "--"
//   lap list       "#%d", best "*%d:%02d.%02d", other "%d:%02d.%02d",
//                  current "C%d" and "c%d", running "N%d" and "%d:%02d.%02d"
//   counts, place  cars "K%d", gone "G%d", place "P%d", racers "U%d", link
//                  place "Q%d"
//   clock          blank "_", clear "~", "%d"; stopped "x", "s%d"
//   gear, speed    label blank " ", gear "g%d", neutral "N", speeds "a%d",
//                  "m%d", "A%d", "M%d", view "V%d"
// (each text fits the room before the next format). The hundredths factors
// are 100.0, the float times' scale 0.5 (two fields a second), and a
// text's terminating zero ends the console's cell walk.
#pragma once

#include "tests/support/game/program_window.h"

namespace kt_test {

program_window hud_program_image();

}  // namespace kt_test
