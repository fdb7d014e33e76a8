// A ring transport played by the test: a comm_ring_ops row that notes every
// call the comm board makes (which, in what order, with which unit and
// bytes, and what it was answered) and answers the receives as the test
// scripts them.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/board/comm_ring.h"

namespace kt_test {

using ring_token = std::array<uint8_t, k_ring_token_bytes>;
using ring_block = std::array<uint8_t, k_ring_block_bytes>;

enum class ring_call_kind { reset, token_send, token_recv, block_send, block_recv, begin, end };
const char* ring_call_name(ring_call_kind kind);

struct ring_call {
  ring_call_kind kind;
  int unit = -1;    // block_recv's unit index
  int answer = -1;  // what a receive answered
  // The bytes sent, or the bytes a receive wrote (empty when it answered 0).
  std::vector<uint8_t> bytes;
};

// One scripted answer of a receive: 0 writes nothing.
struct ring_answer {
  int answer = 0;
  std::vector<uint8_t> bytes;
};

class ring_recorder {
 public:
  // with_optional false leaves reset, begin and end absent, as a ring
  // without them has them.
  explicit ring_recorder(const char* name = "recorded", bool with_optional = true);
  ring_recorder(const ring_recorder&) = delete;
  ring_recorder& operator=(const ring_recorder&) = delete;

  // The row to fit into the board; its context is this recorder.
  const comm_ring_ops& ops() const { return ops_; }

  // Answers of token_recv in turn; once they are used up, every call
  // answers 0.
  void answer_token(int answer, const ring_token& token = {});
  // Answers of block_recv for a unit in turn; once they are used up, that
  // unit's standing answer (0 unless set).
  void answer_block(int unit, int answer, const ring_block& block = {});
  void answer_block_always(int unit, int answer, const ring_block& block = {});

  const std::vector<ring_call>& calls() const { return calls_; }
  // The calls' names joined by spaces ("begin token_recv token_send end"),
  // with block_recv's unit after a colon ("block_recv:0").
  std::string order() const;
  // The bytes of the last token_send or block_send, empty before any.
  std::vector<uint8_t> last_sent(ring_call_kind kind) const;
  void clear_calls() { calls_.clear(); }

 private:
  static constexpr int k_units = 8;
  static void on_reset(void* ctx);
  static void on_token_send(void* ctx, const uint8_t* token);
  static int on_token_recv(void* ctx, uint8_t* token);
  static void on_block_send(void* ctx, const uint8_t* block);
  static int on_block_recv(void* ctx, int unit, uint8_t* block);
  static void on_begin(void* ctx);
  static void on_end(void* ctx);

  comm_ring_ops ops_;
  std::vector<ring_call> calls_;
  std::deque<ring_answer> token_answers_;
  std::array<std::deque<ring_answer>, k_units> block_answers_;
  std::array<ring_answer, k_units> block_standing_;
};

}  // namespace kt_test
