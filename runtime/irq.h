// Interrupt controller and field clock.
#pragma once
#include <cstdint>

// The timing-point tick: the time-driven work due at the current guest time.
void irq_tick();
// 1 while an interrupt routine runs.
int irq_in_dispatch();
