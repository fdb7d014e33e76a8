// Minimum costs of the game's routines, in guest instructions: the number
// of instructions each routine's guest code takes, so that native routines
// let the same guest time pass. Only the rows below are known; every other
// routine has no row and is never topped up.
#include "runtime/dcall.h"

namespace {

const kt_cost_entry k_costs[] = {
    {0x000306D4, 114},         // wait_vblank
};

__attribute__((constructor)) void costs_register() {
  for (const kt_cost_entry& row : k_costs) kt_decomp_cost(row.address, row.cost);
}

}  // namespace
