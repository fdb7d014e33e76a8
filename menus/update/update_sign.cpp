// Ed25519 verification through OpenSSL's EVP interface.
#include "menus/update/update_sign.h"

#include <openssl/evp.h>

#include "menus/update/update_parse.h"

// Turns hex text into raw key and signature bytes and checks a message against them. Both parsers
// leave the digit and length check to upd_hex_bytes, but the key's whole trimmed text must be hex,
// while the signature's is judged by its first token.
bool upd_key_parse(std::string_view text, uint8_t key[k_upd_key_size]) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  const size_t last = text.find_last_not_of(" \t\r\n");
  return upd_hex_bytes(text.substr(first, last - first + 1), key, k_upd_key_size);
}

bool upd_signature_parse(std::string_view text, uint8_t signature[k_upd_signature_size]) {
  // The limit is 128 characters; a longer token comes back cut and is refused, not accepted by its
  // first 128.
  const upd_token token = upd_first_token(text, 2 * k_upd_signature_size);
  return !token.cut && upd_hex_bytes(token.text, signature, k_upd_signature_size);
}

int upd_signature_good(const uint8_t key[k_upd_key_size], const uint8_t signature[k_upd_signature_size],
                       std::string_view message) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, k_upd_key_size);
  if (!pkey) return 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  int good = 0;
  // Ed25519 signs the message itself: no digest is named.
  if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1) {
    // Success is exactly 1; OpenSSL may report errors as negative values, which must not count as
    // true.
    good = EVP_DigestVerify(ctx, signature, k_upd_signature_size, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return good;
}
