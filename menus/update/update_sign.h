// The install's check of the server's file list: an Ed25519 signature
// ("hashes.txt.sig") over version.txt, manifest.txt and hashes.txt, under the
// public key the settings file's update_key holds. Downloaded files are run,
// so nothing is fetched unless the list they came from is signed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t k_upd_key_size = 32;        // an Ed25519 public key's bytes
constexpr size_t k_upd_signature_size = 64;  // an Ed25519 signature's bytes

// The key as update_key writes it: 64 hex digits. True with key filled when
// the text is that, blanks around it aside.
bool upd_key_parse(std::string_view text, uint8_t key[k_upd_key_size]);
// The signature file's first token as 128 hex digits: true when it is that.
bool upd_signature_parse(std::string_view text, uint8_t signature[k_upd_signature_size]);
// 1 when signature is key's Ed25519 signature of message (OpenSSL's EVP).
int upd_signature_good(const uint8_t key[k_upd_key_size], const uint8_t signature[k_upd_signature_size],
                       std::string_view message);
