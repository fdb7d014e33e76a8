// The recording ring: every call the board makes, noted in order.
#include "tests/support/link/ring_recorder.h"

#include <algorithm>
#include <cstring>

namespace kt_test {
namespace {

// The answer starts at -1, so a send, reset, begin or end in the log can be told from a receive
// that answered 0.
ring_call call_of(ring_call_kind kind, int unit = -1) { return ring_call{kind, unit, -1, {}}; }

ring_recorder& self(void* ctx) { return *static_cast<ring_recorder*>(ctx); }

// The common tail of both receives. An answer of 0 leaves the caller's buffer and the call's bytes
// untouched; any other answer, a negative one included, writes all size bytes.
int write_answer(const ring_answer& a, uint8_t* out, int size, ring_call& call) {
  call.answer = a.answer;
  if (a.answer != 0 && out) {
    std::memset(out, 0, size_t(size));
    // Bounded by both lengths: a shorter script keeps the zeros just set behind it, a longer one
    // is cut at the buffer's end.
    std::memcpy(out, a.bytes.data(), std::min(a.bytes.size(), size_t(size)));
    // Taken from the buffer rather than the script, so the log holds exactly what the board was
    // handed, padding included.
    call.bytes.assign(out, out + size);
  }
  return a.answer;
}

}  // namespace

const char* ring_call_name(ring_call_kind kind) {
  switch (kind) {
    case ring_call_kind::reset: return "reset";
    case ring_call_kind::token_send: return "token_send";
    case ring_call_kind::token_recv: return "token_recv";
    case ring_call_kind::block_send: return "block_send";
    case ring_call_kind::block_recv: return "block_recv";
    case ring_call_kind::begin: return "begin";
    case ring_call_kind::end: return "end";
  }
  return "?";
}

// The row carries this object's address as its context, so the recorder must stay in place for as
// long as a board uses the row.
ring_recorder::ring_recorder(const char* name, bool with_optional) {
  ops_ = comm_ring_ops{name,          this,          with_optional ? on_reset : nullptr,
                       on_token_send, on_token_recv, on_block_send,
                       on_block_recv, with_optional ? on_begin : nullptr,
                       with_optional ? on_end : nullptr};
}

void ring_recorder::answer_token(int answer, const ring_token& token) {
  token_answers_.push_back(ring_answer{answer, std::vector<uint8_t>(token.begin(), token.end())});
}

void ring_recorder::answer_block(int unit, int answer, const ring_block& block) {
  // Checked before the cast, which would turn -1 into a huge index. An answer for a unit outside 0
  // to 7 is silently not scripted.
  if (unit < 0 || unit >= k_units) return;
  block_answers_[size_t(unit)].push_back(ring_answer{answer, std::vector<uint8_t>(block.begin(), block.end())});
}

void ring_recorder::answer_block_always(int unit, int answer, const ring_block& block) {
  if (unit < 0 || unit >= k_units) return;
  // Replaces an earlier standing answer and leaves the queued ones alone: on_block_recv comes here
  // only once the unit's queue is empty.
  block_standing_[size_t(unit)] = ring_answer{answer, std::vector<uint8_t>(block.begin(), block.end())};
}

std::string ring_recorder::order() const {
  std::string text;
  for (const ring_call& c : calls_) {
    if (!text.empty()) text += ' ';
    text += ring_call_name(c.kind);
    if (c.kind == ring_call_kind::block_recv) text += ":" + std::to_string(c.unit);
  }
  return text;
}

std::vector<uint8_t> ring_recorder::last_sent(ring_call_kind kind) const {
  // Searched from the newest call back. A send that passed a null pointer also gives an empty
  // result, just as no send at all does.
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
    if (it->kind == kind) return it->bytes;
  return {};
}

// ---- the row's operations -----------------------------------------------------------

void ring_recorder::on_reset(void* ctx) { self(ctx).calls_.push_back(call_of(ring_call_kind::reset)); }
void ring_recorder::on_begin(void* ctx) { self(ctx).calls_.push_back(call_of(ring_call_kind::begin)); }
void ring_recorder::on_end(void* ctx) { self(ctx).calls_.push_back(call_of(ring_call_kind::end)); }

void ring_recorder::on_token_send(void* ctx, const uint8_t* token) {
  ring_call call = call_of(ring_call_kind::token_send);
  if (token) call.bytes.assign(token, token + k_ring_token_bytes);
  self(ctx).calls_.push_back(std::move(call));
}

int ring_recorder::on_token_recv(void* ctx, uint8_t* token) {
  ring_recorder& r = self(ctx);
  ring_answer a;
  // With nothing queued, a stays at its default answer of 0, so the token buffer is not written.
  if (!r.token_answers_.empty()) {
    a = std::move(r.token_answers_.front());
    r.token_answers_.pop_front();
  }
  ring_call call = call_of(ring_call_kind::token_recv);
  int answer = write_answer(a, token, k_ring_token_bytes, call);
  r.calls_.push_back(std::move(call));
  return answer;
}

void ring_recorder::on_block_send(void* ctx, const uint8_t* block) {
  ring_call call = call_of(ring_call_kind::block_send);
  if (block) call.bytes.assign(block, block + k_ring_block_bytes);
  self(ctx).calls_.push_back(std::move(call));
}

int ring_recorder::on_block_recv(void* ctx, int unit, uint8_t* block) {
  ring_recorder& r = self(ctx);
  ring_call call = call_of(ring_call_kind::block_recv, unit);
  ring_answer a;
  // A unit out of range is answered 0 but still logged with the number the board passed, so
  // order() shows it.
  if (unit >= 0 && unit < k_units) {
    auto& queue = r.block_answers_[size_t(unit)];
    if (!queue.empty()) {
      a = std::move(queue.front());
      queue.pop_front();
    } else {
      // Copied, not moved as a queued answer is, since the standing answer must serve later calls
      // too.
      a = r.block_standing_[size_t(unit)];
    }
  }
  // Fills in the call's answer and bytes, so it has to run before the call is moved into the log.
  int answer = write_answer(a, block, k_ring_block_bytes, call);
  r.calls_.push_back(std::move(call));
  return answer;
}

}  // namespace kt_test
