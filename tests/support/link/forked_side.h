// The two sides of a link test run as forked processes on 127.0.0.1: each
// side's wait of a millisecond between its rounds, the file by which a side
// says it is through, a LAN session of the two formed on the loopback, and
// the parent's reaping of a side by a deadline.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "link/transport/plat_ops.h"

namespace kt_test {

// One millisecond's sleep between a side's rounds.
void side_idle();
bool side_file_exists(const std::string& path);
// The session record on `row` opens its transport on 127.0.0.1:port (the
// host binding it, the joiner aimed at it), the host locks once both are
// there, and once connected the two are units 1 and 2 with delay D, up.
// 0, or 10 (no transport), 11 (no connection by the deadline) or 12 (the
// lock failed).
int side_lan_connect(bool host, uint16_t port, const tql_plat_ops* row, int delay, uint64_t deadline_ms);
// The side's exit status once it ends before the deadline (platform ms of
// os_udp_now_ms); -1 when it was killed at the deadline, -2 when it ended
// by a signal.
int side_reap(pid_t child, uint64_t deadline_ms);

}  // namespace kt_test
