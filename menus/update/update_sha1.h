// SHA-1 (FIPS 180-4) of the update's downloaded files: a context fed piece
// by piece as a file arrives, and the one-call form over a buffer. The
// digest is handed out as 40 lower-case hex digits, the form the server's
// "hashes.txt" lists.
#pragma once
#include <cstddef>
#include <cstdint>

// The hex digest's characters, and its size with the terminating NUL.
constexpr size_t k_upd_sha1_hex_digits = 40;
constexpr size_t k_upd_sha1_hex_size = k_upd_sha1_hex_digits + 1;

struct upd_sha1_ctx {
  uint32_t h[5];
  uint64_t bytes;     // message length so far
  uint8_t block[64];  // the block being filled
  uint32_t used;      // bytes of it filled
};

void upd_sha1_init(upd_sha1_ctx* ctx);
void upd_sha1_update(upd_sha1_ctx* ctx, const void* data, size_t n);
// Finishes the digest into out (40 digits and a NUL). The context must be
// started again before further use.
void upd_sha1_hex(upd_sha1_ctx* ctx, char out[k_upd_sha1_hex_size]);
void upd_sha1(const void* data, size_t n, char out[k_upd_sha1_hex_size]);
