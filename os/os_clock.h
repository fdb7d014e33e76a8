// The host's performance counter: a monotonic count and its frequency.
#pragma once
#include <cstdint>

// Counts of the monotonic clock; never goes backwards.
uint64_t os_counter();
// Counts per second; 0 when the clock cannot be had.
uint64_t os_counter_frequency();
