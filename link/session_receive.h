// Receiving session messages: what a unit does with each kind that reaches
// it, from the transport's receive hook or from the hub. Malformed and
// unexpected messages are dropped without a reply; only a hello with a
// foreign version or protocol is answered (with a refusal), and a lobby
// query gets the lobby's answer at most 4 times a second per address.
#pragma once
#include <cstdint>
#include <span>

#include "link/transport/plat_ops.h"

// Acts on one received message from `from` (the received bytes, which may
// run past the message's own length).
void handle_ls(const tql_addr& from, std::span<const uint8_t> received);
// Sends START (kind 2: the delay, the units, every member's unit and the
// session flags) to transport member `member` when it has an address.
void link_sess_send_start(int member);
