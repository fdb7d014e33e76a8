// The host's performance counter: a monotonic count and its frequency.
#pragma once
#include <cstdint>

// Counts of the monotonic clock; never goes backwards.
uint64_t os_counter();
// Counts per second; 0 when the clock cannot be had.
uint64_t os_counter_frequency();
// Sleeps until the counter reaches count (an absolute time, so a late
// wake-up is not carried into the next wait); at once when it already has.
// The calling thread's sleeps become as precise as the kernel allows.
void os_sleep_until(uint64_t count);
