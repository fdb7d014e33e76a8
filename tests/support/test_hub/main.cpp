// vorn_test_hub PORT KEYFILE [D [ADDRESS]]: the test hub as a program, for
// trying the online lobby by hand and for the linked programs' test. The
// key file holds the hub's key as 64 hexadecimal digits; D is the
// formation delay of its STARTs (2 by default); ADDRESS the IPv4 address
// it listens at (127.0.0.1 by default). It runs until interrupted.
#include <arpa/inet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "link/hub/online_settings.h"
#include "tests/support/test_hub/test_hub.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vorn_test_hub PORT KEYFILE [D [ADDRESS]]\n");
    return 2;
  }
  const long port = std::strtol(argv[1], nullptr, 10);
  std::ifstream file(argv[2]);
  std::stringstream text;
  text << file.rdbuf();
  uint8_t key[k_online_key_size];
  if (port < 1 || port > 65535 || !online_key_parse(text.str().c_str(), key)) {
    std::fprintf(stderr, "vorn_test_hub: needs a port 1 to 65535 and a key file of 64 hex digits\n");
    return 2;
  }
  kt_test::test_hub hub;
  if (argc > 3) hub.set_start_delay(uint8_t(std::strtol(argv[3], nullptr, 10)));
  const char* at = argc > 4 ? argv[4] : "127.0.0.1";
  in_addr address{};
  if (inet_pton(AF_INET, at, &address) != 1) {
    std::fprintf(stderr, "vorn_test_hub: \"%s\" is not an IPv4 address\n", at);
    return 2;
  }
  if (!hub.start(uint16_t(port), key, ntohl(address.s_addr))) {
    std::fprintf(stderr, "vorn_test_hub: cannot bind %s:%ld\n", at, port);
    return 1;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::printf("vorn_test_hub: listening on %s:%u\n", at, unsigned(hub.port()));
  std::fflush(stdout);
  while (!g_stop) pause();
  hub.stop();
  return 0;
}
