// Models in polygon RAM (see models.h).
#include "game/world/models.h"

#include <algorithm>

#include "game/world/frame_end.h"
#include "game/world/scsidma.h"
#include "game/world/transfer.h"
#include "r3d/walk/r3d_poly.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/ppc.h"

namespace {

// The model_work record's words of the two areas.
constexpr uint32_t k_work_small_end = 44;
constexpr uint32_t k_work_copy_end = 48;
constexpr uint32_t k_work_small_next = 56;
constexpr uint32_t k_work_copy_next = 60;

// The guest's charges of the upload: a staged block, the steps around the
// vblank wait and the send, the chunk loop's tail and the routine's end.
constexpr uint32_t k_block_insns = 20;
constexpr uint32_t k_before_wait_insns = 1;
constexpr uint32_t k_after_wait_insns = 8;
constexpr uint32_t k_after_send_insns = 4;
constexpr uint32_t k_chunk_tail_insns = 9;
constexpr uint32_t k_upload_end_insns = 18;
// The flush runs below a guest frame of this size.
constexpr uint32_t k_upload_frame_bytes = 304;

constexpr uint32_t k_block_words = k_models_block_bytes / 4;
// The low 24 bits of a move's first word hold its byte count. dma_list_add ORs the count in
// unmasked, so a larger one would spill into the command bits.
constexpr uint32_t k_move_bytes_bits = 0x00FFFFFF;
constexpr uint64_t k_address_space = uint64_t{1} << 32;

// The polygon header's fields.
constexpr uint32_t k_header_words = 7;
constexpr uint32_t k_header_bytes = 4 * k_header_words;
constexpr uint32_t k_kind_bits = 0x1FF;
constexpr uint32_t k_last_polygon = 0x04;  // word 1
constexpr uint32_t k_flagged = 0x08;       // word 6

// Never null: models_use_mirror turns a null into the default table, so the calls through it go
// unchecked.
const models_mirror_calls* g_mirror = &k_models_scene_model;
uint32_t g_report[k_models_report_words];
bool g_list_full_logged = false;

// Board words: stored byte-reversed.
uint32_t board_word(uint64_t address) { return __builtin_bswap32(kt_r32(uint32_t(address))); }
void put_board_word(uint32_t address, uint32_t value) {
  kt_w32(address, __builtin_bswap32(value));
}

// An entry is two words, the length and then the offset, so model 3's offset is at byte 8 * 3 + 4
// = 28 of the directory.
uint32_t directory_word(uint32_t model, uint32_t word) {
  return kt_r32(uint32_t(k_model_directory + 8 * uint64_t(model) + 4 * word));
}

// A guest area's allocation: refused when it would reach the end.
uint32_t area_take(uint32_t next_cell, uint32_t end_cell, uint64_t bytes) {
  uint32_t a = kt_r32(next_cell);
  // The sum is 64-bit, so a huge request is refused instead of wrapping. With next at 0x1000 and
  // end at 0x1100, 0xFF bytes are granted and 0x100 are not; a refusal leaves the cell as it was.
  if (a + bytes >= kt_r32(end_cell)) return k_models_no_room;
  kt_w32(next_cell, uint32_t(a + bytes));
  return a;
}

// Copies whole 32-byte blocks, word by word, until bytes are covered;
// answers the blocks copied. A source past the top of the address space
// ends the copy.
uint64_t copy_words_in_blocks(uint64_t source, uint32_t destination, uint64_t bytes) {
  // Rounds up: 33 bytes take two blocks, 0 bytes take none.
  uint64_t blocks = (bytes + k_models_block_bytes - 1) / k_models_block_bytes;
  if (source + blocks * k_models_block_bytes > k_address_space) {
    kt_log_write("[models] copy from %08llX passes the top of the address space: cut\n",
                 static_cast<unsigned long long>(source));
    // Rounds down, so a source 0x50 bytes below the top still gives two whole blocks and the odd
    // 0x10 bytes are left out.
    blocks = (k_address_space - source) / k_models_block_bytes;
  }
  for (uint64_t b = 0; b < blocks; b++) {
    for (uint32_t w = 0; w < k_block_words; w++) {
      uint64_t at = 32 * b + 4 * w;
      kt_w32(uint32_t(destination + at), kt_r32(uint32_t(source + at)));
    }
  }
  return blocks;
}

// One chunk of the upload: staged, then sent to polygon RAM in the field
// after the next vblank, and the board flushed.
void upload_chunk(uint32_t source, uint32_t poly_bytes, uint32_t bytes,
                  models_upload_left* left) {
  // Staging is filled by whole blocks, but only the chunk's own words are sent: 40 bytes stage 64
  // and send 10 words. That is why staging_reached can lie beyond staging_limit.
  uint32_t blocks = (bytes + k_models_block_bytes - 1) / k_models_block_bytes;
  for (uint32_t b = 0; b < blocks; b++) {
    uint32_t at = k_models_block_bytes * b;
    for (uint32_t w = 0; w < k_block_words; w++) {
      kt_w32(k_r3d_staging + at + 4 * w, kt_r32(source + at + 4 * w));
    }
    kt_cyc += k_block_insns;
    kt_loop_edge();
  }
  // Each chunk overwrites these, so the caller ends up with the last chunk's values.
  left->staging_reached = k_r3d_staging + k_models_block_bytes * blocks;
  left->rom_reached = source + k_models_block_bytes * blocks;
  left->staging_limit = k_r3d_staging + bytes;

  kt_cyc += k_before_wait_insns;
  kt_timing_point();
  wait_vblank();
  kt_timing_point();
  kt_charge_tp(k_after_wait_insns);
  uint32_t words = bytes / 4;
  // The report reads the words back from staging, so it has to run before the next chunk
  // overwrites them. It takes a word offset, while the send below takes a byte address.
  poly_model_report(k_models_kind_image, k_cause_boot_image, poly_bytes / 4, k_r3d_staging, words);
  // The OR stands in for an addition, which holds only while the base has no bits in common with
  // an offset inside polygon RAM.
  r3d_send_words_raw(k_poly_base | poly_bytes, k_r3d_staging, words);
  kt_timing_point();
  kt_charge_tp(k_after_send_insns);
  kt_ctx.r[1] -= k_upload_frame_bytes;
  r3d_flush_port(k_r3d_unit);
  kt_ctx.r[1] += k_upload_frame_bytes;
  kt_timing_point();
}

}  // namespace

const models_mirror_calls k_models_scene_model = {
    [] { return r3d_api_model_active(); },
    r3d_api_model_write,
    r3d_api_model_queue,
    r3d_api_model_queue_take,
};

// Clearing the flag lets the next full list log its line again; nothing else clears it, so
// otherwise only the first dropped move is logged.
void models_use_mirror(const models_mirror_calls* calls) {
  g_mirror = calls ? calls : &k_models_scene_model;
  g_list_full_logged = false;
}

// ---- the power-on upload ----------------------------------------------------------------

// The image ends with the model named at k_model_image_last; it may not
// pass the end of polygon RAM.
models_upload_left poly_ram_upload_image() {
  // Offset and length count words: a last model at 0x1000 of length 0x200 makes an image of 4 *
  // 0x1200 = 0x4800 bytes. The sum is 64-bit so that bad directory words cannot wrap to a small
  // total and escape the check below.
  uint32_t last = kt_r32(k_model_image_last);
  uint64_t total = 4 * (uint64_t{model_offset(last)} + model_length(last));
  if (total > k_poly_bytes) {
    kt_log_write("[models] model image of %llu bytes passes polygon RAM: cut to its end\n",
                 static_cast<unsigned long long>(total));
    total = k_poly_bytes;
  }
  // These starting values are what the caller gets when the total is 0 and no chunk runs.
  models_upload_left left = {k_r3d_staging, k_model_rom, k_r3d_staging};
  // Each pass waits for a vblank of its own, so an image of two and a half chunks takes three
  // waits, the last pass sending the half.
  for (uint32_t done = 0; done < total; done += k_models_chunk_bytes) {
    uint32_t bytes = uint32_t(std::min<uint64_t>(total - done, k_models_chunk_bytes));
    upload_chunk(k_model_rom + done, done, bytes, &left);
    kt_cyc += k_chunk_tail_insns;
    kt_loop_edge();
  }
  kt_cyc += k_upload_end_insns;
  return left;
}

// The registered form of the upload: it puts the end addresses that the native routine only
// returns into r28 to r30, and zero into r27.
void poly_ram_upload_image_kept() {
  models_upload_left left = poly_ram_upload_image();
  kt_ctx.r[27] = 0;
  kt_ctx.r[28] = left.staging_reached;
  kt_ctx.r[29] = left.rom_reached;
  kt_ctx.r[30] = left.staging_limit;
}

// ---- the model DMA list -----------------------------------------------------------------

void dma_list_add(uint32_t bytes, uint32_t source, uint32_t word_offset) {
  // The cell at k_model_dma_list holds the bytes of moves queued so far, not a pointer.
  uint64_t entry = uint64_t{k_model_dma_entries} + kt_r32(k_model_dma_list);
  // The move must leave room for the end mark behind it, because the flagged-polygon list starts
  // right at the limit.
  if (entry + k_scripts_move_bytes + k_dma_end_bytes > k_model_flagged) {
    if (!g_list_full_logged) {
      kt_log_write("[models] model DMA list full at %08llX: move of %u bytes to word %X dropped\n",
                   static_cast<unsigned long long>(entry), bytes, word_offset);
      g_list_full_logged = true;
    }
    return;
  }
  // Called only once the move is sure to be stored: poly_list_report takes one tag for each move
  // it meets, so a call for a dropped move would leave a tag over and upset the pairing.
  g_mirror->queue();
  uint32_t at = uint32_t(entry);
  put_board_word(at, k_scripts_move | bytes);
  put_board_word(at + 4, source);
  put_board_word(at + 8, k_poly_base | 4 * word_offset);
  kt_w32(k_model_dma_list, kt_r32(k_model_dma_list) + k_scripts_move_bytes);
}

void poly_word_upload(uint32_t word_offset, uint32_t source) {
  dma_list_add(4, source, word_offset);
}

// Only the address of source goes into the list, so the words must still be there when the list is
// walked. The destination is the model's own place in polygon RAM.
void demo_model_upload(uint32_t model, uint32_t source) {
  dma_list_add(4 * model_length(model), source, model_offset(model));
}

// ---- copies and their allocators --------------------------------------------------------

uint32_t model_length(uint32_t model) { return directory_word(model, 0); }
// The offset is in words and serves twice: from the start of polygon RAM in dma_list_add, and from
// k_model_rom in model_copy.
uint32_t model_offset(uint32_t model) { return directory_word(model, 1); }

uint32_t demo_model_alloc(uint32_t model) {
  uint32_t work = kt_r32(k_model_work);
  uint64_t bytes = 4 * uint64_t{model_length(model)};
  return area_take(work + k_work_copy_next, work + k_work_copy_end, bytes);
}

// Returns the address after the last block written, not after the last word: a model of 10 words
// is 40 bytes, fills two blocks and gives destination + 64.
uint32_t model_copy(uint32_t model, uint32_t destination) {
  uint64_t source = k_model_rom + 4 * uint64_t{model_offset(model)};
  uint64_t blocks = copy_words_in_blocks(source, destination, 4 * uint64_t{model_length(model)});
  return uint32_t(destination + k_models_block_bytes * blocks);
}

// Draws on the small area of the record passed in, whereas demo_model_alloc draws on the copy area
// of the record that k_model_work points to.
uint32_t task_work_alloc(uint32_t task, uint32_t bytes) {
  return area_take(task + k_work_small_next, task + k_work_small_end, bytes);
}

// Widened before the multiplication: 0x40000001 words would otherwise wrap to a request for 4
// bytes and be granted.
uint32_t task_work_alloc_words(uint32_t task, uint32_t words) {
  return area_take(task + k_work_small_next, task + k_work_small_end, 4 * uint64_t{words});
}

void copy_blocks(uint32_t source, uint32_t destination, uint32_t blocks) {
  copy_words_in_blocks(source, destination, uint64_t{k_models_block_bytes} * blocks);
}

// ---- polygon records --------------------------------------------------------------------

poly_header poly_header_read(uint32_t record) {
  poly_header h;
  h.kind_bits = board_word(record) & k_kind_bits;
  h.flags = board_word(record + 4) & 0xFF;
  h.low_bytes = 0;
  for (uint32_t k = 2; k <= 5; k++) {
    // Word 2's low byte ends up on top: low bytes 11, 22, 33 and 44 (hex) give 0x11223344.
    h.low_bytes = h.low_bytes << 8 | (board_word(record + 4 * k) & 0xFF);
  }
  h.word6 = board_word(record + 24);
  return h;
}

// The length table's index: header bits 0-3, 7 and 8 in place and bits
// 6-8 again in bits 4-6.
uint64_t poly_next_record(uint32_t record) {
  uint32_t w0 = board_word(record);
  // For a header word of 0x1C5 the kept bits are 0x185 and bits 6-8 are 7, so the index is 0x185 |
  // 0x70 = 0x1F5. Header bits 4 and 5 play no part, and the index stays below 512.
  uint32_t index = (w0 & 0x18F) | ((w0 >> 6) & 7) << 4;
  // The table byte is the size of what follows the 28-byte header, so a step is at least 28 bytes
  // and a walk always moves on. The sum is 64-bit so that the walk can see it pass the top.
  return uint64_t{record} + k_header_bytes + kt_r8(k_vertex_length_table + index);
}

uint32_t poly_find_flagged(uint32_t model_start, uint32_t b, uint32_t c) {
  uint64_t record = model_start;
  while (record + k_header_bytes <= k_address_space) {
    uint32_t at = uint32_t(record);
    // Tested before the flag, so the last polygon ends the walk even when it is flagged itself.
    if (board_word(at + 4) & k_last_polygon) return 0;
    if (board_word(at + 24) & k_flagged) {
      // The count is raised first, so entries begin at 1: the third goes to byte 48, and the first
      // 16 bytes belong to the count.
      uint16_t count = uint16_t(kt_r16(k_model_flagged) + 1);
      kt_w16(k_model_flagged, count);
      uint32_t entry = k_model_flagged + 16 * uint32_t{count};
      kt_w32(entry, b);
      kt_w32(entry + 4, model_start);
      kt_w32(entry + 8, at);
      kt_w32(entry + 12, c);
      return at;
    }
    record = poly_next_record(at);
  }
  kt_log_write("[models] polygon walk from %08X passed the top of the address space\n",
               model_start);
  return 0;
}

// ---- mirror reports ---------------------------------------------------------------------

void poly_model_report(uint32_t kind, uint32_t cause, uint32_t word_offset, uint32_t source,
                       uint64_t count) {
  if (!g_mirror->active()) return;
  uint64_t offset = word_offset;
  uint64_t from = source;
  while (count > 0) {
    uint32_t piece = uint32_t(std::min<uint64_t>(count, k_models_report_words));
    // The words go on as kt_r32 reads them, without the byte reversal of board_word. The buffer is
    // reused for each piece.
    for (uint32_t i = 0; i < piece; i++) g_report[i] = kt_r32(uint32_t(from + 4 * i));
    g_mirror->write(kind, cause, uint32_t(offset), g_report, piece);
    offset += piece;
    from += 4 * uint64_t{piece};
    count -= piece;
  }
}

void poly_list_report(uint32_t first, uint32_t end) {
  for (uint64_t at = first; at + k_scripts_move_bytes <= end; at += k_scripts_move_bytes) {
    uint32_t move = board_word(at);
    // The first word that lacks any of the move command's bits ends the walk, even before end.
    if ((move & k_scripts_move) != k_scripts_move) return;
    // Taken before the checks below, so a move that goes unreported still uses up its tag and
    // later moves keep theirs.
    uint32_t tag = g_mirror->queue_take();
    uint32_t source = board_word(at + 4);
    uint32_t destination = board_word(at + 8);
    uint32_t bytes = move & k_move_bytes_bits;
    // A destination below the base wraps to a huge unsigned value, so one comparison covers both
    // ends. Only the start of the move is tested.
    bool in_poly = destination - k_poly_base < k_poly_bytes;
    if (in_poly && ((bytes | destination) & 3) == 0) {
      uint32_t word_offset = (destination - k_poly_base) / 4;
      poly_model_report(k_models_kind_list, tag, word_offset, source, bytes / 4);
    }
  }
}

// ---- adapters ---------------------------------------------------------------------------

// The guest routine's epilogue pops four saved words into r19..r22.
void task_work_alloc_words_abi() {
  // Read before the pops below replace r19: on success its sign sets CR0, while a refusal sets CR0
  // negative.
  int32_t incoming = int32_t(kt_ctx.r[19]);
  uint32_t result = task_work_alloc_words(kt_ctx.r[12], kt_ctx.r[3]);
  kt_ctx.r[3] = result;
  kt_set_cr0(result == k_models_no_room ? -1 : incoming);
  kt_ctx.r[0] = kt_ctx.lr;
  uint32_t sp = kt_ctx.r[1];
  for (uint32_t k = 0; k < 4; k++) kt_ctx.r[19 + k] = kt_r32(sp + 4 * k);
  kt_ctx.r[1] = sp + 16;
}

// The guest copies with update loads and stores from one word below each
// buffer.
void copy_blocks_abi() { copy_blocks(kt_ctx.r[18] + 4, kt_ctx.r[17] + 4, kt_ctx.r[19]); }

void poly_header_read_abi() {
  poly_header h = poly_header_read(kt_ctx.r[3]);
  kt_ctx.r[4] = h.kind_bits;
  kt_ctx.r[5] = h.flags;
  kt_ctx.r[6] = h.low_bytes;
  kt_ctx.r[7] = h.word6;
}

// The result is not handed back: r3 keeps the model's start and CR0 is positive whether or not a
// polygon was found, so a find shows only in the flagged list.
void poly_find_flagged_abi() {
  poly_find_flagged(kt_ctx.r[3], kt_ctx.r[31], kt_ctx.r[29]);
  kt_set_cr0(1);
  kt_ctx.r[0] = kt_ctx.lr;
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_poly_ram_upload_image KT_NATIVE(poly_ram_upload_image_kept)
WORLD_MODELS_ROUTINES(KT_ROUTINE_FORMS)
