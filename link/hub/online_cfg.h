// The online record compiled into the build: where the hub is and its key
// when a build carries them. This build carries neither; a deployment names
// its hub and key in online.ini.
#pragma once
#include <cstdint>

struct online_cfg {
  const char* host;      // the hub's host, or null / empty for none
  uint16_t port;         // 0 means 17266
  const char* key_hex;   // the hub key as 64 hex digits, or null / empty for none
  int use_settings;      // nonzero: online.ini and the switches are consulted
  const char* label;     // where the compiled values came from, for the log ("?" when null)
};

// The build's record: no host, port 17266, no key, online.ini consulted.
const online_cfg* online_cfg_get();
