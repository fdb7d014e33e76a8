// The effect DSP's translated form: a plain program turned, once at its
// decode, into a list of operations each specialised to what its step does
// (the fields a step does not use are gone, its coefficient and offsets are
// constants of the operation, a step whose results nothing reads is left
// out), and the block runner that runs a whole block of queued passes over
// it. chip.h includes this header for the chip's record; the operations
// themselves and their context live in dsp_translate.cpp.
#pragma once
#include <cstdint>

struct sn_chip;
struct sn_dsp_pos;
struct sn_dsp_tctx;
struct sn_dsp_top;

// An operation: it does its work and hands the pass to the next one in a
// tail call, with the registers the pass keeps (ACC, MEMVAL, the SHIFTED a
// memory write after a step stores) and the pass's view of TEMP; the end
// operation returns.
using sn_dsp_top_fn = int32_t (*)(sn_dsp_tctx* c, const sn_dsp_top* o, int32_t acc, int32_t memval,
                                  int32_t shifted, int32_t* temp);

// The shapes of the operations: a step's core (what it multiplies, what it
// adds, its shifter mode and which of TEMP, EFREG and MEMS it writes), a
// memory access (where it addresses, whether it reads, writes or both, the
// word's format), and the end of the pass.
// What a core multiplies (nothing, INPUTS, TEMP, the MEMVAL its IWT
// stores) and what it adds (0, ACC, TEMP).
constexpr int k_tp_none = 0, k_tp_inputs = 1, k_tp_temp = 2, k_tp_memval = 3, k_tp_count = 4;
constexpr int k_tb_zero = 0, k_tb_acc = 1, k_tb_temp = 2, k_tb_count = 3;
// No SHIFTED (nothing reads it), or SHIFTED under SHIFT 0-3.
constexpr int k_ts_none = 0, k_ts_0 = 1, k_ts_1 = 2, k_ts_2 = 3, k_ts_3 = 4, k_ts_count = 5;
// The stores, as bits.
constexpr int k_tw_iwt = 1, k_tw_ewt = 2, k_tw_twt = 4, k_tw_count = 8;
constexpr int k_sn_dsp_core_shapes = k_tp_count * k_tb_count * k_ts_count * k_tw_count;
// The ring when it lies whole inside the RAM, the ring word by word, a
// table word inside the RAM, a table word past its end.
constexpr int k_tm_ring = 0, k_tm_ring_checked = 1, k_tm_table = 2, k_tm_table_missing = 3, k_tm_where_count = 4;
constexpr int k_tm_read = 0, k_tm_write = 1, k_tm_read_write = 2, k_tm_access_count = 3;
constexpr int k_sn_dsp_memory_shapes = k_tm_where_count * k_tm_access_count * 2;
constexpr int k_sn_dsp_shapes = k_sn_dsp_core_shapes + k_sn_dsp_memory_shapes + 1;
constexpr int k_sn_dsp_end_shape = k_sn_dsp_shapes - 1;

constexpr int core_shape(int product, int addend, int shifter, int writes) {
  return ((product * k_tb_count + addend) * k_ts_count + shifter) * k_tw_count + writes;
}
constexpr int memory_shape(int where, int access, bool nofl) {
  return k_sn_dsp_core_shapes + (where * k_tm_access_count + access) * 2 + (nofl ? 1 : 0);
}

struct sn_dsp_top {
  sn_dsp_top_fn fn;
  // A core: the coefficient (0 unless it multiplies). A memory access: the
  // word offset in the ring, already within it, or the byte in the RAM.
  int32_t k;
  uint16_t shape;
  uint8_t ira, iwa, tra, twa, ewa;
  uint8_t step;  // the program step it comes from
};

// Two operations a step at most, and the end.
constexpr int k_sn_dsp_tops = 2 * 128 + 1;

struct sn_dsp_tr {
  sn_dsp_top op[k_sn_dsp_tops];
  int32_t ops;          // before the end operation
  bool built;           // for the program as last decoded
  bool plain;           // a plain program: the translation runs it
  int32_t steps;        // the steps a pass runs: to the first stop or LastStep
  bool completes;       // the pass reaches LastStep: DEC counts, MIXS clear
  // What the memory accesses were worked out for.
  int32_t rbp;
  int32_t ring_words;
  uint32_t ram_size;
  // The EFREG entries some operation adds into, and the TEMP offsets
  // written (both in ascending order).
  int32_t ewt_count;
  uint8_t ewt_index[16];
  int32_t twt_count;
  uint8_t twt_offset[128];
};

// Translates the chip's decoded program (dsp_decode calls it); a program
// that is not plain is left to the general pass.
void dsp_translate(sn_chip* chip);
// The translation made again when the ring's register moved under it (the
// board does it before it hands a block to the DSP's thread, so that the
// thread never translates).
void dsp_tr_refresh(sn_chip* chip);
// One pass of the chip's plain program over its MIXS, EFREG cleared: the
// loop "translated".
int dsp_loop_translated(sn_chip* chip);
// The passes of n queued positions in order, each with its output mixed
// into out, when the translation may run them all: the program plain and
// translated loop chosen for it, no diagnostic watching the passes. False
// (nothing done) otherwise.
bool dsp_tr_block(sn_chip* chip, const sn_dsp_pos* pos, int n, int32_t (*out)[2]);
// The translation's packing of a sign-extended 24-bit value into the
// memory's floating format, and its unpacking of any word (tests hold
// them to the general pass's).
uint16_t dsp_tr_pack(int32_t v);
int32_t dsp_tr_unpack(uint16_t w);
