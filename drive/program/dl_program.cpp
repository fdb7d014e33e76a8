// The drive program's tables, made and held to the registry's limits as
// this file compiles.
#include "drive/program/dl_program.h"

#include "drive/program/dl_command.h"
#include "drive/program/dl_effects.h"
#include "drive/program/dl_inputs.h"
#include "drive/program/dl_intake.h"
#include "drive/program/dl_outputs.h"
#include "drive/program/dl_selftest.h"
#include "drive/program/dl_startup.h"
#include "drive/program/dl_supervision.h"
#include "drive/program/dl_tick.h"
#include "drive/program/dl_writer.h"

namespace {
DL_TABLE(k_program, DL_PROGRAM_ROUTINES)
}  // namespace

const dl_table dl_program_table = k_program;
