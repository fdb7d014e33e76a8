// The cabinet's output pages: the output test, which lights the lamps one
// at a time for 32 fields each, and the drive-board test, whose menu sends
// the drive board its test commands and whose frame hook shows the
// steering and cabin readings. Which cabinet (five lamps, the cabin
// reading) the settings byte says.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

void outputtest_open();
// Every field: the lit lamp by the frame counter; select leaves with the
// lamps off but the two lowest.
void outputtest_frame();

// Enters the drive test as a submenu with its poll as the frame hook, and
// draws its menu again after a command.
void drivetest_enter();
void drivetest_open();
void drivetest_exit();
// A command: sent, two fields without a reading, and the drive test's page.
void drivetest_send(uint32_t command);
void drivetest_stop_motor();
void drivetest_roll_right();
void drivetest_roll_left();
void drivetest_clutch_on();
void drivetest_clutch_off();
// Keep the last reading as the centre, and send the command, only when it
// lies in its range.
void drivetest_set_steer_center();
void drivetest_set_cabin_center();
void drivetest_lamp();
// The frame hook: after the countdown, the steering on even fields and the
// cabin on odd ones.
void drivetest_poll();
