// The lockstep ring: the ring operations (link/board/comm_ring.h) that join
// the comm boards of up to eight PCs through the link session. It passes no
// token from board to board as a hardware ring would: every unit publishes
// once a field what its board handed to the ring (its token, its block and
// which operations it called) as its frame of that field and sends it to
// the others; in field f every board consumes the frames of field f - D of
// all units. At the start of each field the ring waits until those frames
// are there, rebuilds from them the token a hardware ring would have
// delivered to this unit and hands the board every unit's block in ring
// order, so all units see the same data in the same field, D fields late.
//
// With the MODERN back end the ring waits only until every board's ring
// runs and then hands over to the MODERN receive: from then on its field
// begin, its receives and its field end's schedule stand in for the wait
// and the lockstep receives (the session's neighbours record). Main thread only; the
// watchdog never touches the frame ring.
#pragma once
#include <cstdint>

#include "link/board/comm_ring.h"
#include "link/session_messages.h"

// The lockstep wait's timings: own frames resent every 20 ms (the last
// D + 2 of them); a silent unit parked by the host after 2,000 ms on the
// LAN and 4,500 ms through the hub (LEAVER PARK).
inline constexpr uint32_t k_ls_resend_ms = 20;
inline constexpr uint32_t k_ls_park_after_lan_ms = 2000;
inline constexpr uint32_t k_ls_park_after_hub_ms = 4500;

// Fills ops with the lockstep ring on the session record: name "lockstep".
void comm_ring_lockstep(comm_ring_ops* ops);

// ---- the operations -----------------------------------------------------------

void ls_reset(void* ctx);
void ls_token_send(void* ctx, const uint8_t token[k_ring_token_bytes]);
void ls_block_send(void* ctx, const uint8_t block[k_ring_block_bytes]);
// The token the ring would have delivered to this unit in field f, rebuilt
// from the frames of field f - D of unit 1 and of the units it passed
// through (2 up to this unit - 1, or to N on unit 1). Before D fields, on a
// cut ring or with a frame missing the flag it needs: "wait".
int ls_token_recv(void* ctx, uint8_t token[k_ring_token_bytes]);
// Ring index i's block: index 0 is the unit before this one in the ring,
// N - 1 this unit itself. A frame without a block (and every field before
// D) gives 1,024 zero bytes; the ring never answers "wait" for a frame, as
// the field's wait has taken place. "wait" only on a cut ring.
int ls_block_recv(void* ctx, int index, uint8_t block[k_ring_block_bytes]);
// Before the field's ring step: the lobby's field, the dissolve, and the
// wait for the frames of field f - D (or the MODERN field begin).
void ls_begin(void* ctx);
// After it: the overlay's field, the fault switches, this unit's frame of
// field f published and sent, the network serviced once, f + 1.
void ls_end(void* ctx);

// ---- the frames ----------------------------------------------------------------

// The unit whose block ring index `index` gets on unit `unit` of n:
// ((n + (unit - index - 2) mod n) mod n) + 1, the remainder towards zero.
int ls_ring_unit(int unit, int n, int index);
// The frame to use for a unit and a field: its slot of the frame ring, or
// the ghost of a parked unit after its park field (and for a field up to
// it that the unit's slot does not hold); null when neither.
const link_frame* frame_at(int unit, uint32_t field);
// A unit's game state byte: this unit's own as the game last reported it,
// else block byte 28 of the unit's latest received frame when that frame
// is held with a block, else -1.
int unit_state(int unit);
// Sends a frame to the other units (kind 4 by the star), its block's zero
// tail left off only when MODERN is wanted; counts it.
void send_frame(const link_frame& frame);
// Resends to lagging peers: for each other unit not parked whose latest
// field L is known, this unit's frames of L - D + 1 to L - D + 3 while each
// is older than f and more than D + 2 fields back.
void resend_for_peers(uint32_t f);

// The network serviced once: the hub client's pump online, else the LAN
// transport's update.
void ls_service();

// Tests only: what the wait does in place of its sleep of 0 (null: the
// sleep), so a test can move its clock on while the ring waits.
void ls_set_yield(void (*yield)());
