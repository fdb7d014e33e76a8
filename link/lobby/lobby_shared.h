// What the lobby's sources share beside the public interface: the hub
// client's opening and step as the lobby calls them, the units numbered
// from the transport's members, and START sent to every joiner.
#pragma once
#include <cstdint>

#include "link/transport/plat_ops.h"

struct link_session;

// A time in platform ms with its lowest bit set, so that 0 means none.
inline uint32_t lobby_stamp(uint32_t now) { return now | 1; }
// The ms since a stamp; a stamp may lie 1 ms ahead of now, which counts as
// none passed.
inline uint32_t lobby_ms_since(uint32_t now, uint32_t stamp) {
  const int32_t passed = int32_t(now - stamp);
  return passed > 0 ? uint32_t(passed) : 0;
}

// Tries the hub client (the attempt's time noted): 0, or -1 with its error
// text as the lobby message.
int lobby_hub_open();
void lobby_hub_step(int events, uint32_t now_ms);
// Numbers the units from the transport's members that have a car slot, in
// member order from unit 1 (the host, member 0); this unit is unit 1.
void lobby_number_units();
// Sends START (kind 2) to the transport address of every member 1 to 7
// that has a unit, and marks every other unit heard now.
void lobby_send_start();
// The defaults every LAN session opens with (the transport's platform, D =
// 1, the LAN port 17265) and the switches that change them.
void lobby_defaults(link_session& s);
// The name the display name answers while a direct start opens its
// transport ("MASTER 1" or "SLAVE"); null: the display name again.
void link_lobby_set_start_name(const char* name);
// The lobby message for `ms` in place of 4,000 (logged as every message).
void lobby_message_for(const char* text, uint32_t ms);
// The platform a lobby opens with: the tests' (link_lobby_set_platform),
// else the process's row.
const tql_plat_ops* lobby_platform();
// Puts the lobby's platform (and the tests' options, when set) into the
// session record.
void lobby_use_platform(link_session& s);
