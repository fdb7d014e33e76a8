// The two sides of a link test run as forked processes on 127.0.0.1: each
// side's wait of a millisecond between its rounds, the file by which a side
// says it is through, and the parent's reaping of a side by a deadline.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kt_test {

// One millisecond's sleep between a side's rounds.
void side_idle();
bool side_file_exists(const std::string& path);
// The side's exit status once it ends before the deadline (platform ms of
// os_udp_now_ms); -1 when it was killed at the deadline, -2 when it ended
// by a signal.
int side_reap(pid_t child, uint64_t deadline_ms);

}  // namespace kt_test
