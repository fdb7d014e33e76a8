// The synthetic sound program's builder.
#include "tests/support/sound/snd_program.h"

#include <utility>

#include "sound/driver/cpu/cycles.h"
#include "sound/driver/cpu/driver_hand.h"
#include "sound/driver/cpu/charge.h"
#include "sound/driver/cpu/bus.h"
#include "sound/board/driver_ops.h"
#include "sound/board/replay.h"
#include "sound/ssp/front.h"
#include "sound/board/sound.h"

namespace kt_test {

namespace {
constexpr uint32_t k_base = 0x600000;
constexpr uint32_t k_vector_bytes = 0x100;
constexpr uint32_t k_autovector_first = 24;
}  // namespace

snd_program::snd_program() : image_(k_bus_program_bytes, 0), cost_(k_cyc_entries, 0), size_(k_bus_program_bytes) {}

snd_program& snd_program::u8(uint32_t pc, uint32_t value) {
  // Writes outside the image are dropped. The lower bound is tested first because the unsigned
  // subtraction would wrap for a pc below the base.
  if (pc >= k_base && pc - k_base < image_.size()) image_[pc - k_base] = uint8_t(value);
  return *this;
}
// The 68000 is big-endian, so the high byte goes first; u8 cuts each value to its low eight bits.
snd_program& snd_program::u16(uint32_t pc, uint32_t value) { return u8(pc, value >> 8).u8(pc + 1, value); }
snd_program& snd_program::u32(uint32_t pc, uint32_t value) { return u16(pc, value >> 16).u16(pc + 2, value); }
snd_program& snd_program::words(uint32_t pc, std::initializer_list<uint16_t> words) {
  for (uint16_t w : words) u16(pc, w), pc += 2;
  return *this;
}
snd_program& snd_program::vector(uint32_t n, uint32_t value) { return u32(k_base + 4 * n, value); }
snd_program& snd_program::reset(uint32_t a7, uint32_t pc) { return vector(0, a7).vector(1, pc); }
// Level 3 is vector 27, the long at 0x60006C.
snd_program& snd_program::autovector(int level, uint32_t pc) { return vector(k_autovector_first + uint32_t(level), pc); }
// Only the length handed to sound_init changes. The buffer keeps its full size, so writes past the
// cut still land in it, and a larger size is clamped.
snd_program& snd_program::size(uint32_t bytes) {
  size_ = bytes < image_.size() ? bytes : uint32_t(image_.size());
  return *this;
}

snd_program& snd_program::samples(std::vector<uint8_t> rom) {
  samples_ = std::move(rom);
  return *this;
}

snd_program& snd_program::routine(uint32_t pc, snd_routine routine) {
  rows_.push_back({pc, routine});
  return *this;
}
snd_program& snd_program::own_routines() {
  own_routines_ = true;
  return *this;
}
// The table has one entry per halfword: 0x600400 is entry 0x200. The last entry is refused, since
// the running sums in cycle_table() stop before adding it to any count.
snd_program& snd_program::cost(uint32_t pc, int32_t cycles) {
  const uint32_t i = (pc - k_base) / 2;
  if (pc >= k_base && i + 1 < k_cyc_entries) cost_[i] = cycles;
  return *this;
}
snd_program& snd_program::costs(uint32_t pc, std::initializer_list<int32_t> cycles) {
  for (int32_t c : cycles) cost(pc, c), pc += 2;
  return *this;
}
snd_program& snd_program::cost_range(uint32_t from, uint32_t to, int32_t cycles) {
  for (uint32_t pc = from; pc < to; pc += 2) cost(pc, cycles);
  return *this;
}

// Each entry is the sum of the costs before it, so the difference of two entries is the cost of
// the halfwords between them: costs 4, 8, 6 give 0, 4, 12. The pointer leads into this object's
// own vector, and another call rewrites the contents.
const int32_t* snd_program::cycle_table() {
  cum_.assign(k_cyc_entries, 0);
  int32_t sum = 0;
  for (uint32_t i = 0; i < k_cyc_entries; i++) {
    cum_[i] = sum;
    sum += cost_[i];
  }
  return cum_.data();
}

snd_cpu* snd_program::up(bool with_reset) {
  // Starts from power-on, so nothing an earlier program installed carries over.
  down();
  if (!own_routines_) {
    // The null row ends the table. It is taken off again so that rows added later, or a second
    // up(), don't find a terminator in the middle.
    rows_.push_back({0, nullptr});
    snd_driver_use_rows(rows_.data());
    rows_.pop_back();
  }
  snd_cyc_set(cycle_table());
  sound_init(image_.data(), size_, samples_.empty() ? nullptr : samples_.data(), samples_.size());
  // Copies 64 vectors, each put together high byte first. This comes after sound_init, which
  // brings up the board whose RAM is written, and before the reset.
  for (uint32_t a = 0; a < k_vector_bytes; a += 4) snd_bus_wr32(a, uint32_t(image_[a]) << 24 | image_[a + 1] << 16 | image_[a + 2] << 8 | image_[a + 3]);
  sound_set_driver(snd_driver_c());
  if (with_reset) snd_driver_c()->reset();
  return snd_cpu_get();
}

void snd_program::down() {
  sound_set_driver(nullptr);
  sound_board_reset();
  snd_driver_reset();
  snd_driver_use_rows(nullptr);
  snd_cyc_set(nullptr);
  snd_rl_reset();
  snd_slice_hook = nullptr;
  snd_slice_no = 0;
}

namespace {
// Out of reach of any routine's charges: no slice ends.
constexpr int32_t k_unreached_limit = 0x7FFFFFFF;

// Zeroes the cycle count too, so what the run functions return is the charge of that one run.
void unsliced(snd_cpu* cpu) {
  snd_driver_c()->set_irq(0);
  cpu->cycles = 0;
  cpu->slice_length = cpu->slice_limit = k_unreached_limit;
  cpu->event_pending = 0;
}
}  // namespace

void snd_stand_in(uint32_t pc, snd_routine routine) { g_hand[(pc - k_hand_base) / 2] = routine; }

int32_t snd_run_routine(snd_cpu* cpu, uint32_t pc) {
  unsliced(cpu);
  snd_call(cpu, pc);
  return cpu->cycles;
}

// The stop address is tested before each step: the instruction there is not run, and starting at
// it returns 0.
int32_t snd_run_until(snd_cpu* cpu, uint32_t pc, uint32_t stop) {
  unsliced(cpu);
  while (pc != stop) pc = snd2_step(cpu, pc);
  return cpu->cycles;
}

int32_t snd_run_handler(snd_cpu* cpu, uint32_t pc) {
  unsliced(cpu);
  const uint32_t a7 = uint32_t(cpu->a[7]);
  snd_push32(cpu, k_pc_native_return);
  cpu->a[7] -= 2;
  snd_bus_wr16(uint32_t(cpu->a[7]), snd_sr_word(cpu));
  // The frame is six bytes, the return pc and below it the status word: with a7 at 0x7F000 the
  // handler starts at 0x7EFFA. The run ends only when the marker pc comes back with a7 at its old
  // value, which shows that the whole frame was popped.
  do pc = snd2_step(cpu, pc);
  while (!(pc == k_pc_native_return && uint32_t(cpu->a[7]) == a7));
  return cpu->cycles;
}

}  // namespace kt_test
