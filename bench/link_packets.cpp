// The link transport's DATA packets with 512-byte frames, as a unit sends
// and receives them every field: the packing with the trailer (the frame two
// back coded against the previous one) and the trailer's decoding, in MB/s
// of the frame coded. Three references: equal to the previous frame (the
// code is two runs), differing in 16 scattered bytes (a usual field: the
// code, 50 bytes, fits the budget of 60), and differing everywhere (the code is
// abandoned at the budget and the packet goes without trailer).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "link/transport/jitter.h"
#include "link/transport/packets.h"

namespace {

constexpr size_t k_frame = 512;

enum reference_kind { k_equal = 0, k_scattered = 1, k_everywhere = 2 };

struct frames {
  std::vector<uint8_t> frame = std::vector<uint8_t>(k_frame);
  std::vector<uint8_t> prev = std::vector<uint8_t>(k_frame);
  std::vector<uint8_t> ref = std::vector<uint8_t>(k_frame);

  explicit frames(int kind) {
    std::mt19937 rng(512);
    for (size_t i = 0; i < k_frame; ++i) {
      frame[i] = uint8_t(rng());
      prev[i] = uint8_t(rng());
      ref[i] = prev[i];
    }
    if (kind == k_scattered)
      for (size_t i = 7; i < k_frame; i += k_frame / 16)
        ref[i] = uint8_t(prev[i] ^ 0x81);
    if (kind == k_everywhere)
      for (auto& b : ref)
        b = uint8_t(~b);
  }
};

const char* kind_label(int kind) {
  return kind == k_equal ? "equal" : kind == k_scattered ? "16 differing bytes" : "differing everywhere";
}

// The frame coded, in MB a second ("frame_MB=.../s").
void count_megabytes(benchmark::State& state) {
  state.counters["frame_MB"] =
      benchmark::Counter(double(state.iterations()) * double(k_frame) / 1e6, benchmark::Counter::kIsRate);
}

void BM_TrailerEncode(benchmark::State& state) {
  const int kind = int(state.range(0));
  frames f(kind);
  std::vector<uint8_t> out(k_tql_buffer_size);
  uint16_t seq = 0;
  int length = 0;
  for (auto _ : state) {
    length = tql_vnidata_pack2(out, 1, seq++, f.frame, f.prev, f.ref);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(kind_label(kind)) + ", packet " + std::to_string(length) + " bytes");
  count_megabytes(state);
}
BENCHMARK(BM_TrailerEncode)->Arg(k_equal)->Arg(k_scattered)->Arg(k_everywhere);

void BM_TrailerDecode(benchmark::State& state) {
  const int kind = int(state.range(0));
  frames f(kind);
  std::vector<uint8_t> packet(k_tql_buffer_size);
  int length = tql_vnidata_pack2(packet, 1, 0, f.frame, f.prev, f.ref);
  std::span<const uint8_t> payload(packet.data() + k_tql_header_size, size_t(length) - k_tql_header_size);
  std::vector<uint8_t> two_back(k_frame);
  size_t out_len = 0;
  if (tql_vnidata_parse_prev2(payload, two_back, out_len) != k_tql_prev2_decoded || two_back != f.ref) {
    state.SkipWithError("the trailer does not decode to the reference frame");
    return;
  }
  for (auto _ : state) {
    int r = tql_vnidata_parse_prev2(payload, two_back, out_len);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetLabel(kind_label(kind));
  count_megabytes(state);
}
BENCHMARK(BM_TrailerDecode)->Arg(k_equal)->Arg(k_scattered);

// ---- a jitter insert plus deliver ----------------------------------------------
// The jitter buffer's per-frame cost: a 260-byte frame (a ring frame's usual
// size) at 17 ms steps, inserted and delivered, every 16th also coming as a
// redundant copy, as loss recovery brings one; fixed depth and adaptive.
void BM_JitterInsertDeliver(benchmark::State& state) {
  auto jb = std::make_unique<tql_jitter>();
  tql_jitter_init(jb.get(), int(state.range(0)));
  uint8_t frame[260] = {};
  uint8_t out[k_tql_frame_max];
  uint16_t number = 0;
  uint32_t now_ms = 0;
  for (auto _ : state) {
    frame[0] = uint8_t(number);
    tql_jitter_insert(jb.get(), number, frame, sizeof frame, now_ms);
    if ((number & 15) == 0) tql_jitter_insert_redundant(jb.get(), number, frame, sizeof frame);
    benchmark::DoNotOptimize(tql_jitter_deliver(jb.get(), out, sizeof out, now_ms));
    ++number;
    now_ms += 17;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_JitterInsertDeliver)->Arg(0)->Arg(1)->ArgName("adaptive");

}  // namespace
