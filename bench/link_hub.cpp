// The hub's digests: SHA-256 and HMAC-SHA256 in MB/s over messages of a
// block, a kilobyte and 16 KB, and the signing of one HELLO as the client
// sends it (45 payload bytes, 101 on the wire), in requests a second, one
// pump of the hub client taking 64 RELAYED ring frames, the browser's list
// over 8 hubs and a field's step of the online lobby. The key is drawn at
// start.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/link_hub_rig.h"
#include "link/hub/datagrams.h"
#include "link/hub/sha256.h"
#include "os/os_random.h"

namespace {

std::vector<uint8_t> message_of(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 131 + 7);
  return bytes;
}

void BM_Sha256(benchmark::State& state) {
  const std::vector<uint8_t> message = message_of(size_t(state.range(0)));
  uint8_t digest[k_sha256_size];
  for (auto _ : state) {
    sha256(message, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(1024)->Arg(16384);

void BM_HmacSha256(benchmark::State& state) {
  uint8_t key[k_hub_key_size];
  if (os_random_fill(key, sizeof key) != 0) {
    state.SkipWithError("no random key");
    return;
  }
  const std::vector<uint8_t> message = message_of(size_t(state.range(0)));
  uint8_t mac[k_sha256_size];
  for (auto _ : state) {
    hmac_sha256(key, message, {}, mac);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmacSha256)->Arg(64)->Arg(1024)->Arg(16384);

void BM_SignHello(benchmark::State& state) {
  uint8_t key[k_hub_key_size];
  if (os_random_fill(key, sizeof key) != 0) {
    state.SkipWithError("no random key");
    return;
  }
  uint8_t payload[k_hub_signed_payload_most];
  const int n = hub_hello_payload(payload, "A", "vorn-link/1 v0.0.15 abcd");
  const uint8_t nonce[k_hub_nonce_size] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t datagram[k_hub_signed_framing + k_hub_signed_payload_most];
  uint64_t stamp = 1766100000000ull;
  int length = 0;
  for (auto _ : state) {
    length = hub_signed_pack(datagram, key, k_hub_hello, {payload, size_t(n)}, stamp++, nonce);
    benchmark::DoNotOptimize(datagram);
  }
  state.SetLabel(std::to_string(length) + " bytes");
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SignHello);

// One pump of the hub client taking 64 RELAYED ring frames: per datagram.
void BM_HubPumpRelayed64(benchmark::State& state) {
  bench_hub_setup();
  for (auto _ : state) bench_hub_pump_64();
  state.SetItemsProcessed(int64_t(state.iterations()) * k_bench_relayed);
}
BENCHMARK(BM_HubPumpRelayed64);

// The browser's list rebuilt over 8 hubs of 4 sessions each.
void BM_BrowserList8Hubs(benchmark::State& state) {
  bench_browser_setup();
  for (auto _ : state) bench_br_list();
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BrowserList8Hubs);

// One field's step of the online lobby listing 7 sessions from the browser.
void BM_HubLobbyField(benchmark::State& state) {
  bench_browser_setup();
  for (auto _ : state) bench_hub_lobby_field();
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_HubLobbyField);

}  // namespace
