// The link's watchdog and the event-pump bracket. The main thread runs the
// game and services the network only between fields; while the window's
// event pump holds it (a window drag) no frame and no transport packet
// leaves this PC, and the others would soon park it or cut the ring. The
// runtime brackets every call of the pump (link_sess_poll_begin and _end,
// link/link_session.h), and a watchdog thread sends keep-alives for this
// unit while the main thread stays in the pump 300 ms or more; online, while
// the hub lobby is open and the session is not up, it also keeps the hub
// client alive when the main loop has not come back to the pump for that
// long.
//
// The watchdog is a thread of the session module: started at the first
// bracket of a session with a network, stopped and joined by the program's
// one shut-down. It and the main thread share the pump times and the round
// count under one lock, and the main thread replaces or frees the socket,
// the transport and the platform only under it (link_wd_lock). What the
// watchdog sends from (the platform, the members' endpoints, this unit) is
// a copy the main thread takes under the lock as it enters the pump, so the
// watchdog never reads the transport or the session record itself.
//
// Diagnostic switches of the bracket: KT_TEST_FREEZE_NOWD (no watchdog),
// KT_TEST_FREEZE_MS at KT_TEST_FREEZE_AT (the pump blocks once in a session
// that is up) and KT_TEST_LOBBY_FREEZE (the loop blocks in the online
// lobby, inside the pump or outside it).
#pragma once
#include <cstdint>
#include <mutex>

// The watchdog's timings: a pass every 5 ms (five sleeps of 1 ms), a stall
// from 300 ms, keep-alive rounds 200 ms apart.
inline constexpr int k_wd_sleeps = 5;
inline constexpr uint32_t k_wd_stall_ms = 300;
inline constexpr uint32_t k_wd_round_ms = 200;
// The first transport keep-alive's sequence number.
inline constexpr uint16_t k_wd_keepalive_seq_first = 32768;

// The lock under which the main thread replaces or frees the socket, the
// transport, the platform or the members' endpoints.
std::unique_lock<std::mutex> link_wd_lock();
// The thread's routine: a pass every five sleeps until it is stopped.
void wd_main();
// Stops and joins the watchdog when it runs (the program's shut-down); a
// later bracket may start it again.
void link_wd_stop();

// Tests only: the watchdog's millisecond clock and its 1 ms sleep in place
// of the platform's clock and a real sleep (null: those); the passes the
// watchdog has made since it started, and the keep-alive sequence back at
// its first number. The pump-freeze switches take the clock's sleep too.
void link_wd_set_clock(uint64_t (*now_ms)(), void (*sleep_1ms)());
uint64_t link_wd_passes();
int link_wd_running();
