// The port's records as the boards see them: the force output's inputs (the
// game's settings, its test request, the field count, the settings EEPROM
// and the telemetry), and the boards behind the port's link queries and
// telemetry (runtime/startup/port.h's kaltorrecomp_port_boards).
#pragma once

#include "runtime/startup/port.h"

// Hands the force output the game's input and force-feedback settings, its
// test request, the field count and the settings EEPROM; the bring-up calls
// it before the first field.
void kaltorrecomp_ffb_port_install();

// The link session's answers, the drive board's output for the telemetry's
// board columns, and the force model's log (KT_FFB2_LOG).
extern const kaltorrecomp_port_boards k_port_boards_program;
