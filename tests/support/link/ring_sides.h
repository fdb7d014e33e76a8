// Two forked sides of a ring over real sockets, for the tests that run
// them (their idle, connection and reaping in forked_side.h): the linger
// of a side that is through while the other is not, and the check of the
// two hash logs that every block a unit received in field f is the one the
// other sent in field f - D.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <tuple>

namespace kt_test {

// Writes `done`, then services the ring (service(), and every 20 ms this
// unit's last D + 2 frames and those of peers up to 2D behind sent again)
// until the file `other` is there: 0, or 15 past the deadline (platform
// ms of os_udp_now_ms).
int linger_until_other(const std::string& done, const std::string& other, uint64_t deadline_ms, void (*service)());

// The hash log's lines: (kind, field, unit) -> hash; the delay of its
// "# unit" line, when asked for.
using hash_lines = std::map<std::tuple<char, uint32_t, int>, std::string>;
hash_lines read_hash_log(const std::string& path, int* delay = nullptr);

// The blocks of both units from field D to `fields`, each received as sent.
void expect_blocks_follow(const hash_lines logs[3], int delay, uint32_t fields);

}  // namespace kt_test
