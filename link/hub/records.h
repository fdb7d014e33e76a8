// Online race records: the race result each cabinet reports to its
// session's hub at the end of an online race of two or more units (RS,
// resent on the hub client's pump until the hub acknowledges it), and the
// records request of the RECORDS page (RQ): a short-lived use of the
// network outside any link session that browses the hubs (the configured
// hub and those it names), asks each for the board of a course and mode,
// and gives one hub's board or every player's best across the hubs.
// Answers are taken only from the hubs in the request's own list. Main
// thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/hub/datagrams.h"
#include "runtime/core/port_records.h"

inline constexpr int k_rs_sends_most = 20;
inline constexpr uint32_t k_rs_resend_ms = 300;
inline constexpr int k_rq_hubs_most = 8;
inline constexpr int k_rq_rows_most = 20;
inline constexpr int k_rq_rounds_most = 3;
inline constexpr uint32_t k_rq_browse_round_ms = 700;
inline constexpr uint32_t k_rq_records_round_ms = 1000;
inline constexpr uint32_t k_rq_list_kept_ms = 60000;

// ---- the result sender ---------------------------------------------------------------

struct rs_state {
  uint8_t pending;
  int sends;
  uint32_t last_send_ms;
  link_race_result record;  // as last handed over, byte 10 the session flags
};
const rs_state& rs();
// RESULT to the session's hub: the record with the client number.
void rs_send();
// The hub client's pump: a pending result again, at least 300 ms apart.
void rs_resend(uint32_t now);
// A RESULT ACK's payload: the result of its kind is through.
void rs_ack(std::span<const uint8_t> payload);
void rs_reset();

// ---- the records page ------------------------------------------------------------------

struct link_records_row {
  int32_t place;  // 1 first
  int32_t car;
  uint32_t race_fields;
  uint32_t fraction;  // of a field past the line, in 1/65,536
  char name[17];
  uint8_t spare[3];
};
static_assert(sizeof(link_records_row) == 36);

struct link_records_page {
  uint32_t course;
  uint32_t mode;
  int32_t total;        // one hub's entry count, or the merged rows (at most 20)
  int32_t rows_filled;  // at most the rows wanted
  link_records_row rows[k_rq_rows_most];
  char message[48];
  int32_t board;  // 0 merged
  int32_t label_count;
  int32_t hubs_asked;
  int32_t hubs_answered;
  char labels[k_rq_hubs_most][5];
};
static_assert(sizeof(link_records_page) == 840);
static_assert(offsetof(link_records_page, rows) == 16);
static_assert(offsetof(link_records_page, message) == 736);
static_assert(offsetof(link_records_page, board) == 784);
static_assert(offsetof(link_records_page, labels) == 800);

// Starts a records request: 0, or -1 while a session is released or the
// hub is open, when online play is not configured or the hub cannot be
// reached. rows are clamped to 1 to 20; a negative board is 0.
[[nodiscard]] int link_sess_records_fetch(int course, int mode, int rows, int board);
// Advances the request and fills the page: 1 ready, 0 waiting, -1 failed
// or idle.
int link_sess_records_poll(link_records_page* page);

struct rq_row {
  uint8_t car;
  uint32_t race_fields;
  uint16_t fraction;
  char name[k_hub_name_size + 1];
};
struct rq_hub {
  tql_addr address;
  char region[k_hub_label_size + 1];
  uint8_t browsed;
  uint8_t wanted;
  uint8_t answered;
  int rows_taken;
  uint16_t entries;
  rq_row rows[k_rq_rows_most];
};
// The merged view: one row per player (names equal apart from the case of
// ASCII letters), the fewest race fields then the smaller fraction, sorted
// ascending with ties in hub and row order, at most 20. The count kept.
int rq_merge(const rq_hub* hubs, int count, rq_row out[k_rq_rows_most]);
// Sends the current phase's requests to every hub that still needs one.
void rq_send();

// Tests: the request, its hub list and the sender forgotten.
void rq_reset();
