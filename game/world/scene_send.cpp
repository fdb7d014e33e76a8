// Scene and texture sending (see scene_send.h).
//
// Header words, root words and the viewport's words are board words: the
// guest word byte-reversed. The data words are sent as they lie, and the
// LOD table is copied as it lies, since it stays in the board's order.
#include "game/world/scene_send.h"

#include <algorithm>

#include "game/system/field_time.h"
#include "game/system/port_additions.h"
#include "game/world/bringup.h"
#include "game/world/guest_frame.h"
#include "game/world/lod.h"
#include "game/world/scene_calls.h"
#include "game/world/transfer.h"
#include "r3d/walk/r3d_static.h"
#include "runtime/core/log.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"

namespace {

// The guest stack frames the routines open.
constexpr uint32_t k_send_frame_bytes = 48;
constexpr uint32_t k_pass_frame_bytes = 32;
constexpr uint32_t k_block_frame_bytes = 32;
constexpr uint32_t k_extension_frame_bytes = 48;
constexpr uint32_t k_texture_frame_bytes = 48;

// The viewport block's words that locate the root list and the LOD table.
constexpr uint32_t k_viewport_root_word = 2;
constexpr uint32_t k_viewport_lod_word = 23;
constexpr uint32_t k_noted_offset_mask = 0x1FFFFFC;
constexpr uint32_t k_model_address_mask = 0xFFFFFF;

// The mirror's kinds: culling RAM lo (the high pass) and hi (the low pass).
constexpr uint32_t k_mirror_lo = 0;
constexpr uint32_t k_mirror_hi = 1;

// The inline vblank wait of the extension: an idle pass's instructions and
// the word that acknowledges the tile generator.
constexpr uint32_t k_vblank_pass_insns = 3;
constexpr uint32_t k_tilegen_vblank_ack = 0x03000000;

// The note's adapter leaves the carry out of the guest's r3 + 0x5C.
constexpr uint64_t k_note_carry_addend = 0x5C;

constexpr uint64_t k_guest_space = uint64_t{1} << 32;

bool g_roots_clamp_logged = false;
bool g_lod_clamp_logged = false;
bool g_damaged_logged = false;
bool g_block_cut_logged = false;
bool g_list_cut_logged = false;
scene_vblank_bytes g_bytes;

uint32_t board_word(uint32_t address) { return __builtin_bswap32(kt_r32(address)); }

// The guest's memory windows a block or a list can lie in: guest RAM, the
// board's memories, the texture FIFO's window and the two ROM windows up to
// the end of the address space.
struct memory_window {
  uint64_t base, end;
};
constexpr memory_window k_memory_windows[] = {
    {0, k_ram_size},
    {k_cull_lo_base, uint64_t{k_cull_lo_base} + k_cull_lo_size},
    {k_cull_hi_base, uint64_t{k_cull_hi_base} + k_cull_hi_size},
    {k_poly_base, uint64_t{k_poly_base} + k_poly_size},
    {k_vram_base, uint64_t{k_vram_base} + k_vram_size},
    {k_backup_base, uint64_t{k_backup_base} + k_backup_size},
    {k_texfifo_base, uint64_t{k_texfifo_base} + k_texfifo_window},
    {k_crom_window_base, k_guest_space},
};

// The bytes from address to the end of its window. An address in none
// (device registers, or nothing) is given one staged chunk's room: no
// memory lies there for a longer walk to reach.
uint64_t window_room(uint32_t address) {
  for (const memory_window& w : k_memory_windows) {
    if (address >= w.base && address < w.end) return w.end - address;
  }
  return 4 * uint64_t{k_send_block_chunk_words};
}

void copy_words(uint32_t destination, uint32_t source, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) kt_w32(destination + 4 * i, kt_r32(source + 4 * i));
}

// A block for the scene model, when it takes the static scene and the
// block is neither empty nor larger than a culling RAM. Its position is the
// block's byte offset in its memory.
void mirror_block(uint32_t kind, uint32_t position, uint32_t source, uint32_t count) {
  if (count == 0 || count > k_scene_mirror_words_max || !r3d_api_scene_wanted()) return;
  (void)scene_native_block(kind, position, source, count);
}

// Object table entries from root words at source, from id first on; ids
// past the table's room are dropped, logged once. Answers how many were
// written.
uint32_t put_roots(uint32_t source, uint32_t first, uint32_t count) {
  uint32_t room = first < k_object_ids ? k_object_ids - first : 0;
  uint32_t n = std::min(count, room);
  if (n < count && !g_roots_clamp_logged) {
    g_roots_clamp_logged = true;
    kt_log_write("[scene] root list of %u from id %u passes id %u: the rest dropped\n",
                 unsigned(count), unsigned(first), unsigned(k_object_ids - 1));
  }
  for (uint32_t i = 0; i < n; i++) {
    kt_w32(k_object_models + 4 * (first + i), board_word(source + 4 * i) & k_model_address_mask);
  }
  return n;
}

void low_block(uint32_t e, uint32_t source, uint32_t count) {
  uint32_t offset = e - k_scene_viewport_word;
  if (e == k_scene_viewport_word) scene_note_viewport(source);
  if (offset == kt_r32(k_scene_root_word)) scene_keep_root_list(source, count);
  if (e == kt_r32(k_scene_lod_word) + k_scene_viewport_word) scene_keep_table(source, count);
  mirror_block(k_mirror_hi, offset, source, count);
  r3d_send_block(k_cull_hi_base | offset, source, count);
}

void high_block(uint32_t e, uint32_t source, uint32_t count) {
  mirror_block(k_mirror_lo, e, source, count);
  r3d_send_block(k_cull_lo_base | e, source, count);
}

// The extension's new entries to the scene model, 256 at a time.
void mirror_roots(uint32_t first, uint32_t count) {
  if (!r3d_api_scene_wanted()) return;
  uint32_t entries[k_scene_roots_chunk];
  for (uint32_t done = 0; done < count;) {
    uint32_t n = std::min(count - done, k_scene_roots_chunk);
    for (uint32_t i = 0; i < n; i++) entries[i] = kt_r32(k_object_models + 4 * (first + done + i));
    (void)r3d_api_scene_roots(first + done, entries, n);
    done += n;
  }
}

// The last vblank wait of an extension, done in place: the bytes it
// compared are kept for the adapter.
void vblank_wait_inline() {
  uint8_t seen = kt_r8(k_vblank_counter);
  uint8_t now;
  while ((now = kt_r8(k_vblank_counter)) == seen) kt_idle_to_tick(k_vblank_pass_insns);
  kt_w8(k_vblank_counter, 0);
  kt_w32(k_tilegen_reg3, k_tilegen_vblank_ack);
  g_bytes = {seen, now};
}

void send_extension_blocks(uint32_t scene) {
  kt_timing_point();
  wait_vblank_asm();
  r3d_flush_call();
  wait_vblank_asm();
  wait_vblank_asm();
  kt_timing_point();
  scene_send_high(scene);
  kt_timing_point();
  r3d_flush_call();
  wait_vblank_asm();
  kt_timing_point();
  vblank_wait_inline();
  kt_timing_point();
}

// The three staged words to the board address, byte-reversed, charged as
// the guest's call of r3d_send.
void texture_entry_send(uint32_t board_address) {
  kt_w32(kt_ctx.r[1] + 4, kt_ctx.lr);
  kt_dcall(k_fn_r3d_send,
           [=] { r3d_send_words(board_address, k_r3d_staging, k_texture_entry_words); });
  kt_timing_point();
}

void texture_entry_stage(uint32_t entry, uint32_t mode) {
  uint32_t w0 = kt_r32(entry);
  if (mode == k_textures_mips) w0 += k_texture_mips_step;
  kt_w32(k_r3d_staging, w0);
  kt_w32(k_r3d_staging + 4, mode << k_texture_mode_shift | kt_r32(entry + 4));
  kt_w32(k_r3d_staging + 8, kt_r32(entry + 8));
}

}  // namespace

// ---- the scene's passes -----------------------------------------------------------------------

void scene_send(uint32_t data, uint32_t pass) {
  uint32_t frame = frame_open(k_send_frame_bytes);
  for (uint64_t at = data;;) {
    uint32_t e = board_word(uint32_t(at));
    if (e == k_scene_end) break;
    if (e < k_scene_viewport_word) {
      // A low block's board address would wrap below culling RAM hi: the
      // data is damaged (or missing, all zeros), so nothing after it is
      // taken for blocks either.
      if (!g_damaged_logged) {
        g_damaged_logged = true;
        kt_log_write("[scene] scene at 0x%08X: the block at 0x%08X has board word %u (below %u):"
                     " the scene ends there\n",
                     unsigned(data), unsigned(at), unsigned(e), unsigned(k_scene_viewport_word));
      }
      break;
    }
    uint32_t count = board_word(uint32_t(at + 4));
    uint32_t source = uint32_t(at + 8);
    if (pass == k_scene_pass_low && e <= k_scene_low_last) {
      low_block(e, source, count);
    } else if (pass == k_scene_pass_high && e >= k_scene_high_first) {
      high_block(e, source, count);
    }
    at += 8 + 4 * uint64_t(count);
    if (at + 4 > k_guest_space) {
      kt_log_write("[scene] scene at 0x%08X runs past the guest's addresses\n", unsigned(data));
      break;
    }
  }
  frame_close(frame, k_send_frame_bytes);
}

void scene_send_low(uint32_t data) {
  uint32_t frame = frame_open(k_pass_frame_bytes);
  scene_send(data, k_scene_pass_low);
  frame_close(frame, k_pass_frame_bytes);
}

void scene_send_high(uint32_t data) {
  uint32_t frame = frame_open(k_pass_frame_bytes);
  scene_send(data, k_scene_pass_high);
  frame_close(frame, k_pass_frame_bytes);
}

void r3d_send_block(uint32_t board_address, uint32_t source, uint32_t count) {
  uint32_t frame = frame_open(k_block_frame_bytes);
  // A count word comes from guest memory (a save state can hold any): the
  // block is cut where its destination's window or its source's ends, and
  // sent as far as that.
  const uint64_t room = std::min(window_room(board_address), window_room(source)) / 4;
  if (count > room) {
    if (!g_block_cut_logged) {
      g_block_cut_logged = true;
      kt_log_write("[scene] block of %u words from 0x%08X to 0x%08X cut to %u at its window's"
                   " end\n",
                   unsigned(count), unsigned(source), unsigned(board_address), unsigned(room));
    }
    count = uint32_t(room);
  }
  uint32_t chunk_bytes = 4 * k_send_block_chunk_words;
  while (count > k_send_block_chunk_words) {
    copy_words(k_r3d_staging, source, k_send_block_chunk_words);
    r3d_send_raw_call(board_address, k_send_block_chunk_words);
    board_address += chunk_bytes;
    source += chunk_bytes;
    count -= k_send_block_chunk_words;
  }
  copy_words(k_r3d_staging, source, count);
  r3d_send_raw_call(board_address, count);
  frame_close(frame, k_block_frame_bytes);
}

// ---- what the game keeps of the scene ---------------------------------------------------------

void scene_note_viewport(uint32_t data) {
  uint32_t root = board_word(data + 4 * k_viewport_root_word);
  uint32_t lod = board_word(data + 4 * k_viewport_lod_word);
  kt_w32(k_scene_root_word, (root << 2) & k_noted_offset_mask);
  kt_w32(k_scene_lod_word, (lod << 2) & k_noted_offset_mask);
}

void scene_keep_root_list(uint32_t source, uint32_t count) {
  kt_w32(k_object_count, put_roots(source, 0, count));
}

void scene_keep_table(uint32_t source, uint32_t count) {
  uint32_t n = std::min(count, k_lod_table_words);
  if (n < count && !g_lod_clamp_logged) {
    g_lod_clamp_logged = true;
    kt_log_write("[scene] LOD table of %u words cut to %u\n", unsigned(count), unsigned(n));
  }
  copy_words(k_lod_table, source, n);
  kt_w32(k_lod_table_count, n);
  world_scene().lod_reset();
}

// ---- extensions -------------------------------------------------------------------------------

uint32_t scene_load_extension_noting(uint32_t block, uint32_t first, scene_vblank_bytes* bytes) {
  uint32_t count = kt_r32(block);
  if (kt_r32(block + 4) != count) return 0;
  uint32_t frame = frame_open(k_extension_frame_bytes);
  uint32_t roots = block + 8;
  uint32_t written = put_roots(roots, first, count);
  uint64_t total = uint64_t(kt_r32(k_object_count)) + written;
  kt_w32(k_object_count, uint32_t(std::min<uint64_t>(total, k_object_ids)));
  mirror_roots(first, written);
  send_extension_blocks(uint32_t(roots + 4 * uint64_t(count)));
  if (bytes) *bytes = g_bytes;
  frame_close(frame, k_extension_frame_bytes);
  return 1;
}

uint32_t scene_load_extension(uint32_t block, uint32_t first) {
  return scene_load_extension_noting(block, first, nullptr);
}

// ---- texture lists ----------------------------------------------------------------------------

void texture_list_send(uint32_t list, uint32_t mode) {
  uint32_t frame = frame_open(k_texture_frame_bytes);
  kt_timing_point();
  r3d_flush_call();
  wait_fields(1);
  uint32_t board_address = kt_r32(list);
  // The walk ends at the end word, or where the list's window ends before
  // one (an end word that a save state's words never give).
  const uint64_t end = uint64_t{list} + window_room(list);
  constexpr uint64_t k_entry_bytes = 4 * k_texture_entry_words;
  auto ends_here = [end](uint64_t at) { return at + 4 <= end && kt_r32(uint32_t(at)) == k_texture_list_end; };
  uint64_t at = uint64_t{list} + 4;
  for (; at + k_entry_bytes <= end && !ends_here(at); at += k_entry_bytes) {
    texture_entry_stage(uint32_t(at), mode);
    kt_timing_point();
    texture_entry_send(board_address);
    kt_timing_point();
    r3d_flush_call();
    kt_timing_point();
    wait_fields(1);
  }
  if (!ends_here(at) && !g_list_cut_logged) {
    g_list_cut_logged = true;
    kt_log_write("[scene] texture list at 0x%08X has no end word within its window: it ends"
                 " at 0x%08X\n",
                 unsigned(list), unsigned(at));
  }
  kt_w32(k_r3d_staging, k_texture_list_end);
  frame_close(frame, k_texture_frame_bytes);
}

void scene_send_reset() {
  g_roots_clamp_logged = false;
  g_lod_clamp_logged = false;
  g_damaged_logged = false;
  g_block_cut_logged = false;
  g_list_cut_logged = false;
}

void textures_send(uint32_t list, uint32_t mode) {
  gfx_upload_begin();
  texture_list_send(list, mode);
  gfx_upload_end();
}

void textures_send_full(uint32_t list) { textures_send(list, k_textures_full); }
void textures_send_base(uint32_t list) { textures_send(list, k_textures_base); }
void textures_send_mips(uint32_t list) { textures_send(list, k_textures_mips); }

// ---- adapters ---------------------------------------------------------------------------------

void scene_send_abi() {
  scene_send(kt_ctx.r[3], kt_ctx.r[4]);
  kt_set_crf(1, 0);
}

void scene_send_low_abi() {
  scene_send_low(kt_ctx.r[3]);
  kt_set_crf(1, 0);
}

void scene_send_high_abi() {
  scene_send_high(kt_ctx.r[3]);
  kt_set_crf(1, 0);
}

void scene_note_viewport_abi() {
  uint32_t data = kt_ctx.r[3];
  scene_note_viewport(data);
  kt_ctx.r[8] = k_scene_lod_word;
  if ((data + k_note_carry_addend) >> 32) {
    kt_ctx.xer |= k_xer_ca;
  } else {
    kt_ctx.xer &= ~k_xer_ca;
  }
}

// r8 keeps the high half of the object table's addresses once a word went
// in.
void scene_keep_root_list_abi() {
  uint32_t count = kt_ctx.r[4];
  scene_keep_root_list(kt_ctx.r[3], count);
  if (count != 0) kt_ctx.r[8] = k_object_models & 0xFFFF0000;
}

void scene_keep_table_abi() {
  uint32_t source = kt_ctx.r[3], count = kt_ctx.r[4];
  scene_keep_table(source, count);
  if (count != 0) kt_ctx.r[8] = source;
}

void scene_load_extension_abi() {
  uint32_t block = kt_ctx.r[3];
  scene_vblank_bytes bytes{};
  uint32_t loaded = scene_load_extension_noting(block, kt_ctx.r[4], &bytes);
  kt_ctx.r[3] = loaded;
  if (loaded) {
    kt_set_crf_cmp(0, bytes.now, bytes.seen);
    kt_set_crf(1, 0);
  } else {
    kt_set_crf_cmp(1, int32_t(kt_r32(block)), int32_t(kt_r32(block + 4)));
  }
}

WORLD_SCENE_SEND_ROUTINES(KT_ROUTINE_FORMS)
