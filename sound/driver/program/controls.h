// The control change handler (Bn) and its controller routines: volume,
// pan and the sends, the stored pitch settings, the LFO, the hold pedal
// and the channel reset (controls.cpp), and the controllers that edit
// tone records and parameter blocks of the program table in sound RAM
// (controls_tone.cpp).
//
// The dispatcher calls the controller bodies natively through its own
// table by controller number; each body charges its cycles through its
// final rts and returns 0 there, or the pc the program goes on at. The
// rows serve the paths that reach a routine's pc through the step loop:
// each wrapper runs its body and pops the return address when the body
// returned 0.
//
// Every controller gets d0 = the value (0-127, bits 8-31 clear), d5 = the
// channel and a3 at data byte 2; those that act on a channel's parts scan
// all 20 part records (a0, d7 as find_part leaves them: d7.w 0xFFFF and a0
// past the records after a whole scan).
#pragma once
#include <cstdint>

#include "sound/driver/program/ram_map.h"
#include "sound/driver/cpu/driver_rows.h"
#include "sound/driver/program/parts.h"

#define SND_CONTROLS_ROWS(X)                             \
  X(h_control_change, 0x601336, verified, standard, 0)   \
  X(h_cc_nop, 0x6013F2, verified, standard, 0)           \
  X(h_ppp, 0x6013F4, verified, standard, 0)              \
  X(h_cc65, 0x601432, verified, standard, 0)             \
  X(h_cc66, 0x601444, verified, standard, 0)             \
  X(h_cc67, 0x6014A6, verified, standard, 0)             \
  X(h_cc68, 0x6014AE, verified, standard, 0)             \
  X(h_cc69, 0x6014B6, verified, standard, 0)             \
  X(h_cc70, 0x6014CC, verified, standard, 0)             \
  X(h_cc71, 0x6014EC, verified, standard, 0)             \
  X(h_cc72, 0x60150A, verified, standard, 0)             \
  X(h_cc73, 0x601520, verified, standard, 0)             \
  X(h_cc74, 0x60152A, verified, standard, 0)             \
  X(h_cc75, 0x601534, verified, standard, 0)             \
  X(h_cc76, 0x60153E, verified, standard, 0)             \
  X(h_cc77, 0x601548, verified, standard, 0)             \
  X(h_cc17, 0x60155E, verified, standard, 0)             \
  X(h_cc18, 0x601586, verified, standard, 0)             \
  X(h_cc19, 0x601590, verified, standard, 0)             \
  X(h_cc20, 0x6015A0, verified, standard, 0)             \
  X(h_cc21, 0x6015D0, verified, standard, 0)             \
  X(h_cc24, 0x601602, verified, standard, 0)             \
  X(h_cc25, 0x601636, verified, standard, 0)             \
  X(h_cc48, 0x601666, verified, standard, 0)             \
  X(h_cc49, 0x6016A4, verified, standard, 0)             \
  X(h_cc50, 0x6016D6, verified, standard, 0)             \
  X(h_cc51, 0x601708, verified, standard, 0)             \
  X(h_cc52, 0x60173C, verified, standard, 0)             \
  X(h_cc54, 0x60176E, verified, standard, 0)             \
  X(h_cc01, 0x6017A2, verified, standard, 0)             \
  X(h_cc02, 0x601824, verified, standard, 0)             \
  X(h_cc07, 0x601894, verified, standard, 0)             \
  X(h_apply_chip, 0x6018F6, verified, standard, 0)       \
  X(h_cc10, 0x601928, verified, standard, 0)             \
  X(h_cc42, 0x6019D0, verified, standard, 0)             \
  X(h_cc43, 0x6019FE, verified, standard, 0)             \
  X(h_cc64, 0x601A2A, verified, standard, 0)             \
  X(h_cc80, 0x601AC2, verified, standard, 0)

SND_CONTROLS_ROWS(SND_ROUTINE_NAMES)

// The shared bodies of the block controllers, entered by a fall-through or
// a branch and never dispatched.
constexpr uint32_t k_pc_core_1436 = 0x601436;
constexpr uint32_t k_pc_core_1448 = 0x601448;
constexpr uint32_t k_pc_core_14f2 = 0x6014F2;
constexpr uint32_t k_pc_core_1510 = 0x601510;
// The program's own jump table of the dispatcher: a word a controller
// 0-80, relative to its start. Read for its bus access only.
constexpr uint32_t k_rom_cc_jumps = 0x601350;
constexpr uint32_t k_cc_highest = 80;

// The controller bodies (d0 = value, d5 = channel).
uint32_t cc01(snd_cpu* cpu);
uint32_t cc02(snd_cpu* cpu);
uint32_t cc07(snd_cpu* cpu);
uint32_t cc10(snd_cpu* cpu);
uint32_t cc17(snd_cpu* cpu);
uint32_t cc18(snd_cpu* cpu);
uint32_t cc19(snd_cpu* cpu);
uint32_t cc20(snd_cpu* cpu);
uint32_t cc21(snd_cpu* cpu);
uint32_t cc24(snd_cpu* cpu);
uint32_t cc25(snd_cpu* cpu);
uint32_t cc42(snd_cpu* cpu);
uint32_t cc43(snd_cpu* cpu);
uint32_t cc48(snd_cpu* cpu);
uint32_t cc49(snd_cpu* cpu);
uint32_t cc50(snd_cpu* cpu);
uint32_t cc51(snd_cpu* cpu);
uint32_t cc52(snd_cpu* cpu);
uint32_t cc54(snd_cpu* cpu);
uint32_t cc64(snd_cpu* cpu);
uint32_t cc65(snd_cpu* cpu);
uint32_t cc66(snd_cpu* cpu);
uint32_t cc67(snd_cpu* cpu);
uint32_t cc68(snd_cpu* cpu);
uint32_t cc69(snd_cpu* cpu);
uint32_t cc70(snd_cpu* cpu);
uint32_t cc71(snd_cpu* cpu);
uint32_t cc72(snd_cpu* cpu);
uint32_t cc73(snd_cpu* cpu);
uint32_t cc74(snd_cpu* cpu);
uint32_t cc75(snd_cpu* cpu);
uint32_t cc76(snd_cpu* cpu);
uint32_t cc77(snd_cpu* cpu);
uint32_t cc80(snd_cpu* cpu);

// The controller routine for a number, null where the program's table
// points at its bare return (and for any number above 80).
snd_routine snd_cc_routine(uint32_t controller);

// d5 = channel, a3 = data byte 1: the controller's routine run, or the
// message consumed when it has none.
uint32_t control_change(snd_cpu* cpu);
// a4 = a chip's first voice record, d7 = 31, d5.b = channel, d0.w = the
// effective volume: the total level of the channel's sounding voices.
uint32_t apply_volume_chip(snd_cpu* cpu);
// a0 = part: a1 on its program's parameter block; abandons the caller when
// the program has none (its first word is not 0x8000). Uses d1.
uint32_t ppp(snd_cpu* cpu);

// ---- shared by the controller modules ----

// How a controller's work on one part ended: go on with the scan, end the
// routine by a branch to its rts, or a callee abandoned it (the rts was
// charged there).
enum class cc_step { next, end, abandoned };

// The part scan as the controllers' code has it from setup: lea 0x0C40,a0
// and moveq #19,d7; at loop tst.b (a0), beq.s to next, cmp.b 1(a0),d5,
// bne.s to next; the work's work_bytes from work(); next lea 32(a0),a0 and
// dbra d7 to loop; end() the code after it.
struct cc_scan_code {
  uint32_t setup;
  uint32_t work_bytes;
  constexpr uint32_t loop() const { return setup + 6; }
  constexpr uint32_t work() const { return loop() + 10; }
  constexpr uint32_t next() const { return work() + work_bytes; }
  constexpr uint32_t dbra() const { return next() + 4; }
  constexpr uint32_t end() const { return dbra() + 4; }
};

// Runs the scan; work(part) is given each answering part with a0 on it and
// charges its code from work() up to next(). The scan's outcome: next
// after the 20th record, or how the work ended it.
template <class Work>
cc_step cc_part_scan(snd_cpu* cpu, const cc_scan_code& s, Work work) {
  cpu->a[0] = int32_t(k_ram_parts);
  cpu->d[7] = int32_t(k_parts_max - 1);
  snd_cyr(cpu, s.setup, s.loop());
  do {
    const uint32_t part = uint32_t(cpu->a[0]);
    const uint32_t flags = snd_bus_rd8(part + part_record::pflags);
    snd_cyr(cpu, s.loop(), s.loop() + 2);
    if (!snd_bcc(cpu, flags == 0, false)) {
      const uint32_t channel = snd_bus_rd8(part + part_record::pchannel);
      snd_cyr(cpu, s.loop() + 4, s.loop() + 8);
      if (!snd_bcc(cpu, channel != (uint32_t(cpu->d[5]) & 0xFF), false)) {
        const cc_step step = work(part);
        if (step != cc_step::next) return step;
      }
    }
    cpu->a[0] += int32_t(k_record_bytes);
    snd_cyr(cpu, s.next(), s.dbra());
  } while (snd_dbra(cpu, 7));
  return cc_step::next;
}

// A native call of a body that may abandon, after its bsr was charged:
// true when it did (the controller then ends at once, its rts charged).
inline bool cc_call_abandons(snd_cpu* cpu, snd_routine body) {
  snd_cy(cpu, 18);
  return body(cpu) == k_body_abandon;
}
