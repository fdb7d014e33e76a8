// The program's entry. Start-up proper (environment lock, command line, ROM
// set, board) comes with the configuration module; for now the program
// freezes the registry and runs the reset vector.
#include "runtime/decomp.h"
#include "runtime/func_table.h"
#include "runtime/ppc.h"

int main() {
  ppc_reset();
  kt_decomp_init();
  func_table_init();
  func_table_call(0xFFF00100);
  return 0;
}
