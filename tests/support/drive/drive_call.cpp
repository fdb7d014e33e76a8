/*
 * Runs the drive program's routines from the table in use on the shared dl_ctx, one instruction a
 * turn, while a hook notes each port write. The notes and hooks are file-level, so only one
 * drive_calls can be live at a time. call() is enter(), which clears the notes and plants the
 * return address, followed by run_to().
 */
#include "tests/support/drive/drive_call.h"

#include "drive/program/dl_machine.h"
#include "drive/program/dl_program.h"
#include "tests/support/drive/drive_fixture.h"

namespace kt_test {

namespace {

std::vector<drive_port_write> g_writes;
dl_port_hooks g_hooks{};

void note_write(uint8_t port, uint8_t byte) { g_writes.push_back({port, byte, dl_ctx.cy}); }

}  // namespace

drive_calls::drive_calls(const std::vector<uint8_t>& image, uint8_t dip1, uint8_t dip2) {
  use_drive_image(image);
  dl_table_use(nullptr);
  drive_native.reset(dip1, dip2);
  g_writes.clear();
  g_hooks = dl_port_hooks{note_write, 0x00};
  dl_port_hooks_use(&g_hooks);
}

drive_calls::~drive_calls() {
  dl_port_hooks_use(nullptr);
  g_writes.clear();
}

void drive_calls::switches(uint8_t byte) { g_hooks.switches = byte; }

bool drive_calls::run_to(uint16_t stop, int64_t max_t) {
  int64_t start = dl_ctx.cy;
  const dl_table& t = dl_table_in_use();
  while (dl_ctx.Z.PC != stop && dl_ctx.cy - start < max_t) {
    // A taken NMI moves PC, so the stop test and the routine lookup must both start over.
    if (dl_nmi_take_due()) continue;
    uint16_t pc = dl_ctx.Z.PC;
    uint16_t index = pc < k_dl_pc_count ? t.DL_FN_OF[pc] : k_dl_no_routine;
    if (index == k_dl_no_routine) break;
    // One instruction a call: every instruction costs at least 4.
    dl_ctx.dl_lim = dl_ctx.cy + 1;
    t.DL_FN[index]();
  }
  last_t_ = dl_ctx.cy - start;
  return dl_ctx.Z.PC == stop;
}

void drive_calls::enter(uint16_t entry) {
  clear();
  // The push lowers SP first, so from 0 it wraps and the return address lands at 0xFFFE and
  // 0xFFFF.
  dl_ctx.Z.SP = 0x0000;
  dl_push(k_drive_return_pc);
  dl_ctx.Z.PC = entry;
}

bool drive_calls::call(uint16_t entry, int64_t max_t) {
  enter(entry);
  return run_to(k_drive_return_pc, max_t);
}

std::vector<drive_port_write>& drive_calls::writes() { return g_writes; }

std::vector<uint8_t> drive_calls::writes_to(uint8_t port) const {
  std::vector<uint8_t> bytes;
  for (const drive_port_write& w : g_writes)
    if (w.port == port) bytes.push_back(w.byte);
  return bytes;
}

void drive_calls::clear() { g_writes.clear(); }

}  // namespace kt_test
