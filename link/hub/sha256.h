// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104): the digest that signs the
// hub's requests and fingerprints its key. Our own code, so the program needs
// no cryptography library; plain functions over byte spans, no state of
// their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t k_sha256_size = 32;
inline constexpr size_t k_sha256_block = 64;

// A digest in progress: feed it any number of spans, then finish it once.
struct sha256_state {
  uint32_t h[8];
  uint64_t length;  // bytes fed so far
  uint8_t block[k_sha256_block];
  size_t filled;    // bytes of block waiting for the rest of their block
};

void sha256_init(sha256_state* s);
void sha256_update(sha256_state* s, std::span<const uint8_t> bytes);
// Writes the 32-byte digest; the state is spent afterwards.
void sha256_final(sha256_state* s, uint8_t out[k_sha256_size]);
// The digest of one span.
void sha256(std::span<const uint8_t> bytes, uint8_t out[k_sha256_size]);

// HMAC-SHA256 under key (any length; a key longer than a block is hashed
// first) over the concatenation of two spans, so that a signer need not copy
// its header and payload together; either may be empty.
void hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> first, std::span<const uint8_t> second,
                 uint8_t out[k_sha256_size]);
