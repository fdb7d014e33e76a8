/*
 * Changes an environment variable, then drops the kept copies so the new value is read.
 */
#include "tests/support/runtime/switch_env.h"

#include <cstdlib>

#include "runtime/core/switches.h"

namespace kt_test {

void set_switch(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
  kt_switches_reset();
}

}  // namespace kt_test
