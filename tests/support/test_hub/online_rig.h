// The online tests' fixture: up to three loopback test hubs under one key
// drawn for the test, online.ini naming the first, the session's
// neighbours the lobby's and the hub client's, the lobby's hub record the
// hub client's; every hub stopped and every record forgotten after the
// test. Lobby steps and pumps run within polls with a deadline.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "link/hub/browser.h"
#include "link/hub/hub_client.h"
#include "link/hub/records.h"
#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/session_record.h"
#include "os/os_random.h"
#include "tests/support/link/hex_text.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/wait.h"
#include "tests/support/test_hub/hub_peer.h"
#include "tests/support/test_hub/test_hub.h"

namespace kt_test {

class OnlineTest : public ::testing::Test {
 protected:
  static constexpr int k_hubs = 3;
  scratch_dir dir{"online"};
  uint8_t key[k_hub_key_size] = {};
  test_hub hubs[k_hubs];
  uint16_t ports[k_hubs] = {};
  link_sess_neighbours hooks{};
  std::string log;

  static constexpr link_lobby_hub k_hub_row = {hub_open, hub_error_text, hub_lobby};

  void SetUp() override {
    ASSERT_EQ(os_random_fill(key, sizeof key), 0);
    for (int i = 0; i < k_hubs; ++i) {
      ports[i] = hubs[i].start(0, key);
      ASSERT_NE(ports[i], 0);
      ASSERT_NE(ports[i], 17265);
      ASSERT_NE(ports[i], 17266);
    }
    std::ofstream(dir / "online.ini") << "hub_host = 127.0.0.1:" << ports[0] << "\nhub_key = " << hex(key, sizeof key)
                                      << "\n";
    online_settings_file((dir / "vornrace.ini").c_str());
    link_sess_reset();
    link_lobby_reset(computer_name);
    hub_client_reset();
    rq_reset();
    hooks = *link_lobby_neighbours();
    hub_neighbours_fill(&hooks);
    link_sess_set_neighbours(&hooks);
    link_lobby_set_hub(&k_hub_row);
    capture_log_begin();
  }
  void TearDown() override {
    log = capture_log_end();
    link_sess_shutdown();
    for (test_hub& h : hubs) h.stop();
    link_sess_reset();
    link_lobby_reset();
    hub_client_reset();
    rq_reset();
    online_settings_file(nullptr);
  }
  static const char* computer_name() { return "TESTPC"; }

  // The log so far; capture goes on.
  std::string log_now() {
    log += capture_log_end();
    capture_log_begin();
    return log;
  }
  bool logged(const std::string& line) { return log_now().find(line) != std::string::npos; }

  // Lobby steps with these events until done() holds.
  template <class Done>
  bool step_until(Done done, int events = 0, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_until(
        [&] {
          hub_lobby(events, link_sess_now_ms());
          return done();
        },
        limit);
  }
  // One step with events (a press is one step long).
  void press(int events) { hub_lobby(events, link_sess_now_ms()); }
  const hub_client_state& hb() const { return hub_client(); }
  comm_ring_ops ops{};
};

}  // namespace kt_test
