// Interrupt controller and field clock. Until the controller itself exists
// nothing falls due: the tick does nothing and no interrupt is dispatched.
#include "runtime/irq.h"

void irq_tick() {}

int irq_in_dispatch() { return 0; }
