// The session messages' routes: the star by which a unit sends a message
// to the others, and the two hooks through which the LAN transport's socket
// carries the messages beside the transport's own packets. A joiner sends
// to the host alone; the host sends to every member and relays what one
// joiner sends to all the others.
#pragma once
#include <cstdint>

#include "link/transport/plat_ops.h"

// Sends a session message by the star: online through the hub's relay
// (when it is shorter than 1,081 bytes); a LAN joiner to the host; a LAN
// host to every member 1 to 7 that has an address but `except` (-1 none).
void send_star(const uint8_t* message, int length, int except);

// The transport's send hook: a joiner aimed at a host sends a broadcast to
// that host alone; otherwise the packet goes where it is addressed and a
// broadcast is copied to every address of the session's list. The answer
// is the first send's.
int x_send(void* context, const tql_addr* to, const uint8_t* bytes, int length);
// The transport's receive hook: the next transport packet's length, 0 or a
// negative platform answer. Session messages are taken out on the way and
// handled (a lobby query from anyone, anything else only from a member's
// address); a DISCOVER's sender joins the list of addresses (at most 8).
int x_recv(void* context, tql_addr* from, uint8_t* buffer, int capacity);

// The transport member at an endpoint: the first of members `first` to 7
// whose address and port it is, or -1.
int link_sess_member_at(const tql_addr& endpoint, int first);
