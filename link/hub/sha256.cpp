// SHA-256 and HMAC-SHA256, written from FIPS 180-4 and RFC 2104.
#include "link/hub/sha256.h"

#include <cstring>

namespace {

constexpr uint32_t k_round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t k_initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must be 1 to 31: a shift by 32 would be undefined.
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one 64-byte block into h in place. Words are put together byte by byte, so the block needs
// no alignment and the host's byte order does not matter.
void compress(uint32_t h[8], const uint8_t* block) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t)
    w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 | uint32_t(block[4 * t + 2]) << 8 |
           uint32_t(block[4 * t + 3]);
  // Each further word comes from four earlier ones: w[16] from w[0], w[1], w[9] and w[14].
  for (int t = 16; t < 64; ++t) {
    uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int t = 0; t < 64; ++t) {
    uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k_round[t] + w[t];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The variables move down one place, last first, so that each takes its neighbour's old value.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

}  // namespace

void sha256_init(sha256_state* s) {
  std::memcpy(s->h, k_initial, sizeof s->h);
  s->length = 0;
  s->filled = 0;
}

// A message may come in pieces of any size. Every return leaves fewer than 64 bytes in the block,
// which sha256_final relies on.
void sha256_update(sha256_state* s, std::span<const uint8_t> bytes) {
  const uint8_t* at = bytes.data();
  size_t left = bytes.size();
  if (left == 0) return;  // an empty span may have no data at all
  s->length += left;
  if (s->filled) {
    // With 60 bytes held and 10 coming, 4 fill the block, which is compressed, and the other 6 are
    // kept.
    size_t take = k_sha256_block - s->filled < left ? k_sha256_block - s->filled : left;
    std::memcpy(s->block + s->filled, at, take);
    s->filled += take, at += take, left -= take;
    if (s->filled < k_sha256_block) return;
    compress(s->h, s->block);
    s->filled = 0;
  }
  // Whole blocks are compressed straight from the caller's bytes, without a copy.
  for (; left >= k_sha256_block; at += k_sha256_block, left -= k_sha256_block) compress(s->h, at);
  if (left) std::memcpy(s->block, at, left);
  s->filled = left;
}

// This uses the state up: it needs sha256_init before another message.
void sha256_final(sha256_state* s, uint8_t out[k_sha256_size]) {
  // The padding: one 1 bit, zeros up to 8 bytes short of a block's end, and
  // the message's length in bits, big-endian.
  const uint64_t bits = s->length * 8;
  // There is room for this byte, as the block is never full between calls.
  s->block[s->filled++] = 0x80;
  // A 55-byte message reaches 56 here and still fits the length in the same block; one of 56 bytes
  // reaches 57 and needs a further block.
  if (s->filled > k_sha256_block - 8) {
    std::memset(s->block + s->filled, 0, k_sha256_block - s->filled);
    compress(s->h, s->block);
    s->filled = 0;
  }
  std::memset(s->block + s->filled, 0, k_sha256_block - 8 - s->filled);
  // Filled from the block's last byte backwards, the lowest byte of the length last in the block.
  for (int i = 0; i < 8; ++i) s->block[k_sha256_block - 1 - i] = uint8_t(bits >> (8 * i));
  compress(s->h, s->block);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(s->h[i] >> (24 - 8 * j));
}

void sha256(std::span<const uint8_t> bytes, uint8_t out[k_sha256_size]) {
  sha256_state s;
  sha256_init(&s);
  sha256_update(&s, bytes);
  sha256_final(&s, out);
}

// The two parts are hashed as one run with nothing between them, so where the message is split
// does not change the result. Either part may be empty.
void hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> first, std::span<const uint8_t> second,
                 uint8_t out[k_sha256_size]) {
  // The zeros pad a key shorter than 64 bytes; a longer one is replaced by its 32-byte hash, with
  // zeros after it.
  uint8_t block_key[k_sha256_block] = {};
  if (key.size() > k_sha256_block)
    sha256(key, block_key);
  else if (!key.empty())
    std::memcpy(block_key, key.data(), key.size());
  uint8_t pad[k_sha256_block];
  uint8_t inner[k_sha256_size];
  sha256_state s;
  for (size_t i = 0; i < k_sha256_block; ++i) pad[i] = uint8_t(block_key[i] ^ 0x36);
  sha256_init(&s);
  sha256_update(&s, pad);
  sha256_update(&s, first);
  sha256_update(&s, second);
  sha256_final(&s, inner);
  // Made from block_key again, since pad still holds the inner mask.
  for (size_t i = 0; i < k_sha256_block; ++i) pad[i] = uint8_t(block_key[i] ^ 0x5c);
  sha256_init(&s);
  sha256_update(&s, pad);
  sha256_update(&s, inner);
  sha256_final(&s, out);
}
