// SHA-1 over 64-byte blocks, big-endian words, as FIPS 180-4 defines it.
#include "menus/update/update_sha1.h"

#include <cstring>

namespace {

// Hashes a message that arrives in pieces of any size. The init call loads the starting state,
// update runs every full 64-byte block through compress and keeps the remainder in the context,
// and the hex call pads that remainder and writes the digits. Between calls the remainder stays
// below 64 bytes, so the first padding byte has room.
constexpr uint32_t k_h0[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void compress(uint32_t h[5], const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; t++) {
    const uint8_t* b = block + 4 * t;
    w[t] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
  }
  // Each word reaches back up to 16 places, so the block's own 16 words must be loaded first.
  for (int t = 16; t < 80; t++) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; t++) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const uint32_t next = rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = next;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

void upd_sha1_init(upd_sha1_ctx* ctx) {
  std::memcpy(ctx->h, k_h0, sizeof ctx->h);
  ctx->bytes = 0;
  ctx->used = 0;
}

void upd_sha1_update(upd_sha1_ctx* ctx, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx->bytes += n;
  if (ctx->used > 0) {
    // With 60 bytes held and 10 arriving, 4 complete the block and the other 6 end up at the front
    // of the emptied one.
    const size_t take = n < 64 - ctx->used ? n : 64 - ctx->used;
    std::memcpy(ctx->block + ctx->used, p, take);
    ctx->used += uint32_t(take);
    p += take;
    n -= take;
    // Going on with a block still unfilled would reset used to 0 below and lose the bytes held.
    if (ctx->used < 64) return;
    compress(ctx->h, ctx->block);
    ctx->used = 0;
  }
  for (; n >= 64; p += 64, n -= 64) compress(ctx->h, p);
  std::memcpy(ctx->block, p, n);
  ctx->used = uint32_t(n);
}

void upd_sha1_hex(upd_sha1_ctx* ctx, char out[k_upd_sha1_hex_size]) {
  const uint64_t bits = ctx->bytes * 8;
  // The padding: a one bit, zeros up to 56 bytes of the last block, the
  // length in bits as a big-endian 64-bit number.
  ctx->block[ctx->used++] = 0x80;
  // The length needs the last 8 bytes. A 55-byte remainder becomes 56 with the 0x80 and fits; a
  // 56-byte one becomes 57, so this block is zero-filled and compressed and the length goes into
  // another.
  if (ctx->used > 56) {
    std::memset(ctx->block + ctx->used, 0, 64 - ctx->used);
    compress(ctx->h, ctx->block);
    ctx->used = 0;
  }
  std::memset(ctx->block + ctx->used, 0, 56 - ctx->used);
  for (int i = 0; i < 8; i++) ctx->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
  compress(ctx->h, ctx->block);
  static const char k_digits[] = "0123456789abcdef";
  for (int i = 0; i < 20; i++) {
    // Takes the state's bytes from the high end of each word: i = 5 reads h[1] shifted right by
    // 16.
    const uint8_t byte = uint8_t(ctx->h[i / 4] >> (24 - 8 * (i % 4)));
    out[2 * i] = k_digits[byte >> 4];
    out[2 * i + 1] = k_digits[byte & 15];
  }
  out[k_upd_sha1_hex_digits] = '\0';
}

void upd_sha1(const void* data, size_t n, char out[k_upd_sha1_hex_size]) {
  upd_sha1_ctx ctx;
  upd_sha1_init(&ctx);
  upd_sha1_update(&ctx, data, n);
  upd_sha1_hex(&ctx, out);
}
