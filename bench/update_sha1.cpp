// The update's SHA-1, which every downloaded file goes through as it
// arrives: a 1 MB buffer of random bytes hashed whole, and fed in the
// 16 KB pieces a download hands over. In bytes a second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "menus/update/update_sha1.h"

namespace {

constexpr size_t k_bytes = size_t(1) << 20;
constexpr size_t k_piece = 16384;

const std::vector<uint8_t>& random_bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(k_bytes);
    std::mt19937 rng(108);
    for (uint8_t& v : b) v = uint8_t(rng());
    return b;
  }();
  return bytes;
}

void BM_Sha1Whole(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = random_bytes();
  char digest[k_upd_sha1_hex_size];
  for (auto _ : state) {
    upd_sha1(bytes.data(), bytes.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_bytes));
}
BENCHMARK(BM_Sha1Whole)->Unit(benchmark::kMillisecond);

void BM_Sha1InDownloadPieces(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = random_bytes();
  char digest[k_upd_sha1_hex_size];
  for (auto _ : state) {
    upd_sha1_ctx ctx;
    upd_sha1_init(&ctx);
    for (size_t at = 0; at < k_bytes; at += k_piece) upd_sha1_update(&ctx, bytes.data() + at, k_piece);
    upd_sha1_hex(&ctx, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_bytes));
}
BENCHMARK(BM_Sha1InDownloadPieces)->Unit(benchmark::kMillisecond);

}  // namespace
