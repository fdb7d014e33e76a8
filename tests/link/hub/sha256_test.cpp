// SHA-256 and HMAC-SHA256 against the published vectors (FIPS 180-4's
// examples, RFC 4231's test cases 1 to 7), and against the system's libcrypto
// as an oracle over random inputs where the tests were built with it.
#include "link/hub/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/link/hex_text.h"

#ifdef VORN_TEST_LIBCRYPTO
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace {

using kt_test::hex;

// Checks the digest code against known answers, against itself and against a second
// implementation. Digests are compared as hex text, so a failed check prints values that can be
// read. The one-call sha256 has to equal init, updates and final over the same bytes, and
// hmac_sha256 takes its data as two spans that count as one message. The last test turns into a
// skip when VORN_TEST_LIBCRYPTO is not defined.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
std::vector<uint8_t> repeated(uint8_t byte, size_t n) { return std::vector<uint8_t>(n, byte); }


std::string sha256_hex(const std::vector<uint8_t>& message) {
  uint8_t digest[k_sha256_size];
  sha256(message, digest);
  return hex(digest, sizeof digest);
}

TEST(Sha256, PublishedVectors) {
  // The lengths sit around the 64-byte block. 56 bytes plus the 0x80 byte and the 8-byte length
  // make 65, one too many for a single block. 112 bytes leave 48 for the second block, and 48 + 9
  // = 57 still fits. A million bytes are exactly 15625 blocks, so the padding gets a block of its
  // own.
  struct vector_case {
    const char* name;
    std::vector<uint8_t> message;
    const char* digest;
  } cases[] = {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", bytes_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits: the padding takes a second block",
       bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       bytes_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                "mnopqrstnopqrstu"),
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a", repeated('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const vector_case& c : cases) EXPECT_EQ(sha256_hex(c.message), c.digest) << c.name;
}

TEST(Sha256, PiecesGiveTheWholeDigest) {
  // Every split of a message of three blocks and a bit, fed in two pieces.
  std::vector<uint8_t> message(200);
  // 7 is odd, so the 200 bytes all differ, and a byte lost or moved at a split changes the input.
  for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 7 + 3);
  const std::string whole = sha256_hex(message);
  // 201 splits: at 0 and 200 one of the updates is empty, and at 64, 128 and 192 the cut falls on
  // a block edge.
  for (size_t split = 0; split <= message.size(); ++split) {
    sha256_state s;
    sha256_init(&s);
    sha256_update(&s, std::span(message).first(split));
    sha256_update(&s, std::span(message).subspan(split));
    uint8_t digest[k_sha256_size];
    sha256_final(&s, digest);
    ASSERT_EQ(hex(digest, sizeof digest), whole) << "split at " << split;
  }
}

TEST(HmacSha256, Rfc4231Cases) {
  std::vector<uint8_t> key4;
  for (uint8_t b = 1; b <= 25; ++b) key4.push_back(b);
  struct hmac_case {
    int number;
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;  // case 5 gives the first 128 bits only
  } cases[] = {
      {1, repeated(0x0b, 20), bytes_of("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {2, bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {3, repeated(0xaa, 20), repeated(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {4, key4, repeated(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {5, repeated(0x0c, 20), bytes_of("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {6, repeated(0xaa, 131), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {7, repeated(0xaa, 131),
       bytes_of("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                "to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const hmac_case& c : cases) {
    uint8_t mac[k_sha256_size];
    // The empty second span makes this the plain HMAC of one piece of data.
    hmac_sha256(c.key, c.data, {}, mac);
    const std::string expected = c.mac;
    // Cut to the length of the expected text: 32 digits for case 5, all 64 for the others.
    EXPECT_EQ(hex(mac, sizeof mac).substr(0, expected.size()), expected) << "case " << c.number;
    // The same bytes as two spans, split in the middle.
    const std::span<const uint8_t> data(c.data);
    uint8_t split[k_sha256_size];
    hmac_sha256(c.key, data.first(data.size() / 2), data.subspan(data.size() / 2), split);
    // Compares all 32 bytes, so the half of case 5's result that the vector leaves out is at least
    // held to the one-span answer.
    EXPECT_EQ(hex(split, sizeof split), hex(mac, sizeof mac)) << "case " << c.number << " in two spans";
  }
}

TEST(HmacSha256, AgreesWithLibcrypto) {
#ifndef VORN_TEST_LIBCRYPTO
  GTEST_SKIP() << "the tests were built without libcrypto (libssl-dev): no oracle";
#else
  // A fixed seed gives the same inputs on each run, so a failing round can be repeated.
  std::mt19937 rng(20261219);
  for (int round = 0; round < 400; ++round) {
    // Keys run from 0 to 149 bytes, on both sides of the 64-byte block beyond which HMAC hashes
    // the key first.
    std::vector<uint8_t> key(rng() % 150), data(rng() % 400);
    for (auto& b : key) b = uint8_t(rng());
    for (auto& b : data) b = uint8_t(rng());
    // The + 1 lets the split fall at the very end, which leaves the second span empty.
    const size_t split = data.empty() ? 0 : rng() % (data.size() + 1);

    // theirs has room for the largest digest libcrypto makes; length tells how much of it was
    // filled.
    uint8_t ours[k_sha256_size], theirs[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    sha256(data, ours);
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), theirs, &length, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(hex(ours, sizeof ours), hex(theirs, length)) << "SHA-256 of " << data.size() << " bytes";

    hmac_sha256(key, std::span(data).first(split), std::span(data).subspan(split), ours);
    // HMAC answers null on failure. It gets the data whole while ours gets it in two spans, so the
    // split is checked as well.
    ASSERT_NE(HMAC(EVP_sha256(), key.data(), int(key.size()), data.data(), data.size(), theirs, &length), nullptr);
    ASSERT_EQ(hex(ours, sizeof ours), hex(theirs, length))
        << "HMAC with a key of " << key.size() << " bytes over " << data.size();
  }
#endif
}

}  // namespace
