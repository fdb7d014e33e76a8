// The online settings: the hub's host, port and key assembled, in rising
// precedence, from the compiled record, online.ini beside the settings file
// and the switches KT_LINK_HUB and KT_LINK_HUB_KEY; whether online play is
// configured, with a status text for the user and a text saying where the
// values came from. The key is never logged: only its fingerprint is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/hub/online_cfg.h"

inline constexpr size_t k_online_host_size = 128;
inline constexpr size_t k_online_status_size = 64;
inline constexpr size_t k_online_source_size = 192;
inline constexpr size_t k_online_key_size = 32;

struct online_settings_record {
  int32_t configured;  // 1 when host and key are usable
  char host[k_online_host_size];
  int32_t port;        // 1 to 65535
  uint8_t key[k_online_key_size];
  uint32_t key_fingerprint;  // the first 4 bytes of SHA-256 of the key, big-endian
  char status[k_online_status_size];  // the user's text when not configured
  char source[k_online_source_size];  // "host from %s, key from %s (%s)"
};

// Fills the record from the build's compiled record, online.ini in
// `directory` (that of the settings file; null or empty: the current
// folder) and the switches: 1 when online play is configured, else 0 with
// the status text set.
int online_settings(online_settings_record* record, const char* directory);
// The same from a compiled record of the caller's (tests).
int online_settings_from(online_settings_record* record, const char* directory, const online_cfg& compiled);

// Applies one "host[:port]" text: the port when a number from 1 to 65535
// follows the last ':', the host the trimmed rest (at most 127 characters).
void host_port(online_settings_record* record, const char* text);

// The hex key rule: 64 hexadecimal digits of either case, blanks, tabs, line
// ends and ':' between them skipped. 1 with the 32 bytes in key, else 0
// (key then unspecified).
[[nodiscard]] int online_key_parse(const char* text, uint8_t key[k_online_key_size]);
// The first four bytes of the key's SHA-256, read big-endian.
uint32_t online_key_fingerprint(const uint8_t key[k_online_key_size]);

// ---- the settings file's folder, handed over at start-up -------------------------

// Start-up gives the settings file's path (null or empty: none); the hub
// client reads online.ini from its folder.
void online_settings_file(const char* path);
// The folder of the path last given, "" for none or a bare file name.
const char* online_settings_dir();
// The folder of a path: the part before its last '/' or '\\' ("/" for a file
// in the root), "" when it has neither.
void online_dir_of(const char* path, char* out, size_t capacity);
