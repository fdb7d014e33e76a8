// Two forked sides of a ring: the linger, the reaping and the hash logs'
// check.
#include "tests/support/link/ring_sides.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "link/ring/lockstep.h"
#include "link/session_record.h"
#include "os/os_udp.h"
#include "tests/support/link/forked_side.h"

namespace kt_test {

int linger_until_other(const std::string& done, const std::string& other, uint64_t deadline_ms, void (*service)()) {
  // Written before the wait, so that two sides lingering at once release each other. The temporary
  // stream closes at the end of the statement, so the file is complete before the loop starts.
  std::ofstream(done).put('1');
  const link_session& s = S;
  uint64_t last = 0;
  while (!side_file_exists(other)) {
    if (os_udp_now_ms() > deadline_ms) return 15;
    service();
    if (os_udp_now_ms() - last >= 20) {
      last = os_udp_now_ms();
      // With a delay of 3 this runs back from 1 to 5 and sends the frames of field - 1 down to
      // field - 5, passing over those the session does not return.
      for (uint32_t back = 1; back <= uint32_t(s.delay) + 2; ++back)
        if (const link_frame* frame = link_sess_frame(s.unit, s.field - back)) send_frame(*frame);
      resend_for_peers(s.field);
    }
    side_idle();
  }
  // The other's file ends the wait, but the ring is serviced for 100 more rounds, now without the
  // timed resends.
  for (int i = 0; i < 100; ++i, side_idle()) service();
  return 0;
}

hash_lines read_hash_log(const std::string& path, int* delay) {
  hash_lines lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    if (line.rfind("# unit", 0) == 0) {
      std::string hash_sign, unit_word, units_word, delay_word;
      int unit = 0, units = 0, d = 0;
      if (words >> hash_sign >> unit_word >> unit >> units_word >> units >> delay_word >> d && delay) *delay = d;
      continue;
    }
    char kind = 0;
    uint32_t field = 0;
    int unit = 0;
    std::string hash;
    // A repeated kind, field and unit keeps the last hash read.
    if (words >> kind >> field >> unit >> hash && (kind == 'S' || kind == 'R')) lines[{kind, field, unit}] = hash;
  }
  return lines;
}

// The logs are indexed by unit, so logs[0] is not read, and 3 - unit turns 1 into 2 and back. With
// a delay of 2 and 10 fields, f runs from 2 to 9: the block received in field 5 is held against
// the one sent in field 3, eight checks a unit.
void expect_blocks_follow(const hash_lines logs[3], int delay, uint32_t fields) {
  for (int unit = 1; unit <= 2; ++unit) {
    const hash_lines& own = logs[unit];
    const hash_lines& other = logs[3 - unit];
    int checked = 0;
    for (uint32_t f = uint32_t(delay); f < fields; ++f) {
      auto sent = own.find({'S', f - uint32_t(delay), unit});
      auto received = other.find({'R', f, unit});
      ASSERT_NE(sent, own.end()) << "unit " << unit << " sent no block in field " << f - uint32_t(delay);
      ASSERT_NE(received, other.end()) << "unit " << 3 - unit << " received no block of unit " << unit
                                       << " in field " << f;
      EXPECT_EQ(received->second, sent->second) << "unit " << unit << "'s block, field " << f;
      checked++;
    }
    EXPECT_EQ(checked, int(fields) - delay);
  }
}

}  // namespace kt_test
