// The runtime's hash primitives, in one place: FNV-1a in its 32-bit form
// (the nv file's hashes) and its 64-bit form (the device-traffic digest, the
// maths probe and the tests' state digests), the 64-bit finaliser with the
// primes the field diagnostics' state hash is built on, MurmurHash3's
// finaliser (instance identities' table indexes) and the splitmix step.
// Every result is part of a file format or a logged figure, so none of them
// may change.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- FNV-1a ---------------------------------------------------------------------------

constexpr uint32_t k_fnv1a32_basis = 0x811C9DC5u;
constexpr uint32_t k_fnv1a32_prime = 16777619u;
constexpr uint64_t k_fnv1a64_basis = 0xCBF29CE484222325ull;
constexpr uint64_t k_fnv1a64_prime = 0x100000001B3ull;

// One byte folded into a running hash.
constexpr uint32_t kt_fnv1a32_byte(uint32_t h, uint8_t byte) { return (h ^ byte) * k_fnv1a32_prime; }
constexpr uint64_t kt_fnv1a64_byte(uint64_t h, uint8_t byte) { return (h ^ byte) * k_fnv1a64_prime; }

// A value's bytes folded in, least significant first, whatever the host's
// byte order; unrolled, since the 3D board folds one into its signature on
// every status read.
constexpr uint64_t kt_fnv1a64_u32(uint64_t h, uint32_t v) {
#pragma GCC unroll 4
  for (int i = 0; i < 4; i++) h = kt_fnv1a64_byte(h, uint8_t(v >> (8 * i)));
  return h;
}
constexpr uint64_t kt_fnv1a64_u64(uint64_t h, uint64_t v) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; i++) h = kt_fnv1a64_byte(h, uint8_t(v >> (8 * i)));
  return h;
}

// n bytes folded into a running hash, from the basis unless a hash to go on
// from is given.
inline uint32_t kt_fnv1a32(const void* bytes, size_t n, uint32_t h = k_fnv1a32_basis) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < n; i++) h = kt_fnv1a32_byte(h, p[i]);
  return h;
}
inline uint64_t kt_fnv1a64(const void* bytes, size_t n, uint64_t h = k_fnv1a64_basis) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < n; i++) h = kt_fnv1a64_byte(h, p[i]);
  return h;
}

// ---- the 64-bit finaliser ---------------------------------------------------------------

// The three 64-bit primes of the field diagnostics' state hash; the
// finaliser multiplies by the second and the third.
constexpr uint64_t k_hash64_prime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t k_hash64_prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t k_hash64_prime3 = 0x165667B19E3779F9ull;

// Spreads every bit of h over the whole word (the avalanche that ends a hash).
constexpr uint64_t kt_mix64(uint64_t h) {
  h ^= h >> 33;
  h *= k_hash64_prime2;
  h ^= h >> 29;
  h *= k_hash64_prime3;
  h ^= h >> 32;
  return h;
}

// MurmurHash3's 64-bit finaliser (fmix64): every input bit reaches the low bits.
constexpr uint64_t kt_fmix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

// ---- splitmix ---------------------------------------------------------------------------

constexpr uint64_t k_splitmix64_gamma = 0x9E3779B97F4A7C15ull;

// One step of the splitmix sequence: advances *state by the gamma and
// answers the new state mixed, a well-spread 64-bit value for each state.
constexpr uint64_t kt_splitmix64(uint64_t* state) {
  uint64_t z = *state += k_splitmix64_gamma;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// ---- the block hashes' mix ------------------------------------------------------------

// The three steps the 2D layers' change detection builds its block hashes
// and pass keys from: a value folded into a hash, the finishing avalanche
// and a cheap running step over 32-bit words.
constexpr uint64_t kt_hash_combine(uint64_t h, uint64_t v) {
  return h ^ (v + k_splitmix64_gamma + (h << 6) + (h >> 2));
}
constexpr uint64_t kt_hash_finish(uint64_t x) {
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 32;
  return x;
}
constexpr uint64_t kt_hash_step(uint64_t h, uint64_t w) { return (h ^ w) * k_fnv1a64_prime + k_splitmix64_gamma; }
