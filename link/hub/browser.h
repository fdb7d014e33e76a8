// The hub browser: the configured hub can name other hubs, each with a
// region label. The browser asks every known hub by BROWSE for its
// sessions and the hubs it knows, measures each hub's round trip, lets a
// host open its session on the hub with the lowest one, and merges the
// sessions of the live hubs into the lobby's list of at most seven. A
// configured hub that does not answer in 2,000 ms, or refuses first, turns
// browsing off for the run: the configured hub alone is used, its list
// from SESSIONS. It owns the record BR; main thread only.
//
// Answers are taken only from the hubs it knows (address and port); a
// malformed answer is dropped whole.
#pragma once
#include <cstdint>
#include <span>

#include "link/hub/datagrams.h"

inline constexpr int k_br_hubs_most = 8;
inline constexpr int k_br_samples = 4;
inline constexpr uint32_t k_br_fail_ms = 2000;
inline constexpr uint32_t k_br_live_ms = 3500;
inline constexpr uint32_t k_br_host_round_ms = 250;
inline constexpr uint32_t k_br_guest_round_ms = 1000;
inline constexpr int k_br_choice_answers = 3;
inline constexpr uint32_t k_br_choice_wait_ms = 2000;
inline constexpr int k_br_candidates_most = 159;

struct br_hub {
  tql_addr address;
  char region[k_hub_label_size + 1];
  char name[k_hub_hub_name_size + 1];
  int answers;
  uint8_t refused;
  uint32_t last_answer_ms;
  uint32_t round_trip_us[k_br_samples];
  int samples;  // the sample counter: from 999 it goes on at 4
  uint32_t min_us;  // the least ever seen, 0 none
  int session_count;
  hub_session_record sessions[k_hub_browse_records_most];
};

struct br_state {
  uint8_t active;
  uint8_t answered;  // the configured hub has answered
  uint8_t failed;    // the configured hub alone is used
  int count;         // 1 to 8; entry 0 is the configured hub
  br_hub hubs[k_br_hubs_most];
  uint32_t browse_start_ms;
  uint32_t first_answer_ms;
  uint32_t round_start_ms;
  uint8_t round_reported;
  int live;  // the live hubs counted at the previous step
};

// The browser's record (read-only outside it).
const br_state& br();
// Started by the hub's opening: the configured hub its only entry, the
// first round due at once.
void br_start(const tql_addr& configured, uint32_t now);
// Off until the next start.
void br_stop();
// 1 while the browser is active, has answers and has not failed: the list
// comes from it.
int br_in_use();
// The index of the known hub at `from`, or -1.
int br_known(const tql_addr& from);

// A BROWSE ANSWER's payload from known hub `index`.
void br_answer(int index, std::span<const uint8_t> payload, uint32_t now);
// A REFUSED of a BROWSE from known hub `index`.
void br_refused(int index, std::span<const uint8_t> payload, uint32_t now);

// One step's rounds: fails browsing after 2,000 ms without the configured
// hub's answer, rebuilds the list when the live count changes, and sends
// a round every 250 ms while a host chooses (host_choosing) or every
// 1,000 ms while a guest lists (guest_listing).
void br_rounds(bool host_choosing, bool guest_listing, uint32_t now);

// A host's choice of hub: -2 while it waits, else the index chosen (-1 the
// configured hub alone, browsing having failed before it answered). The
// chosen hub's round trip comes in round_trip_us (0 unknown). Logs the
// choice and its candidates.
int br_host_choice(uint32_t now, uint32_t* round_trip_us);

// BROWSE to one hub, signed with the key; the version text cut to 64.
void browse_to(const br_hub& hub, const uint8_t key[k_hub_key_size], const char* version);

// Rebuilds the lobby's list from the browser (only while it is in use and
// the lobby lists): joinable sessions first, at most 7.
void br_list();
// Rebuilds the lobby's list from a SESSIONS answer of the hub in use.
void br_list_sessions(const hub_sessions& sessions, int hub_index, const char* label, uint32_t now);
// A hub's round trip in whole ms: the least of its valid samples (0 none).
int br_round_trip_ms(const br_hub& hub);

// Tests: the record cleared.
void br_reset();
