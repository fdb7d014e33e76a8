// The MODERN field begin and the clock smoothing. Once the MODERN receive
// is on, every field begins with md_begin in place of the lockstep wait: it
// keeps the network moving, parks or cuts for units that fell silent,
// repeats this unit's recent frames, announces parked leavers, sends this
// unit's clock measurements and refreshes the status text. md_theta turns
// a sender's two one-way samples into the smoothed lag and skew that the
// receive dead-reckons its car by. Main thread only.
#pragma once
#include <cstdint>

struct md_sender;

// Lag and skew follow the samples by these shares; a lag jump of more
// than 4 fields waits 3,000,000 us (divided by the time scale) first.
inline constexpr double k_md_lag_share = 0.1;
inline constexpr double k_md_skew_share = 0.2;
inline constexpr double k_md_lag_jump_fields = 4.0;
inline constexpr double k_md_lag_jump_us = 3000000.0;

// The field begin's limits: a silent unit parked after 2,000 ms on a LAN
// and 4,500 ms online; a unit that does not decide waits 3,000 ms past the
// peer timeout for the deciding unit; resends stop 2,000 fields after the
// newest own frame, and gone notices 2,000 fields after a park.
inline constexpr uint32_t k_md_park_lan_ms = 2000;
inline constexpr uint32_t k_md_park_online_ms = 4500;
inline constexpr uint32_t k_md_follower_extra_ms = 3000;
inline constexpr uint32_t k_md_resend_fields = 2000;
inline constexpr uint32_t k_md_gone_fields = 2000;
// The timers: gone notices every 250 ms and clock messages every 500 ms
// (both divided by the time scale), the status text every second and the
// trace every 10 s of wall time.
inline constexpr double k_md_gone_ms = 250.0;
inline constexpr double k_md_clock_ms = 500.0;
inline constexpr uint64_t k_md_status_us = 1000000;
inline constexpr uint64_t k_md_trace_us = 10000000;
inline constexpr int k_md_status_most = 200;

// The MODERN half of the ring's field begin.
void md_begin();
// Smooths a sender's lag and skew from its samples a and b (both valid).
void md_theta(md_sender* sender);
