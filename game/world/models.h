// Models in polygon RAM: the power-on upload of the whole model image from
// the model ROM, the model DMA list's entries (one SCSI memory move a
// model or word sent back to its home place in polygon RAM), the working
// copies of changing models and the allocators that place them, the walk
// over a model's polygon records, and the reports through which the scene
// model's polygon-RAM mirror sees every write.
//
// Model words lie in guest memory and the model ROM in the board's byte
// order (each word byte-reversed); the record walk reads their values.
// DMA list entries are stored byte-reversed, as the controller reads them.
#pragma once
#include <cstdint>

#include "game/world/world_map.h"
#include "game/world/world_routines.h"

// An allocator's refusal, as the guest sees it (-1).
constexpr uint32_t k_models_no_room = uint32_t(-1);
// The upload moves the image through the staging area in chunks of this
// many bytes, one vertical blank each.
constexpr uint32_t k_models_chunk_bytes = 128 * 1024;
constexpr uint32_t k_models_block_bytes = 32;
// The mirror reports hand over at most this many words at a time.
constexpr uint32_t k_models_report_words = 65536;

// Write kinds of the mirror reports: the power-on image (versioned per
// block) and a DMA-list upload.
constexpr uint32_t k_models_kind_image = 1;
constexpr uint32_t k_models_kind_list = 2;

// ---- the power-on upload ----------------------------------------------------------------

// What the guest routine leaves in its registers.
struct models_upload_left {
  uint32_t staging_reached;  // r28
  uint32_t rom_reached;      // r29
  uint32_t staging_limit;    // r30: the last chunk's
};

// Copies the model image (up to the end of the model named at
// k_model_image_last) into polygon RAM, one chunk a field.
models_upload_left poly_ram_upload_image();
// The same, leaving the guest routine's registers (r27..r30).
void poly_ram_upload_image_kept();

// ---- the model DMA list -----------------------------------------------------------------

// One memory move of bytes from source to the polygon RAM word offset,
// queued under the current cause tag. A move that would leave no room for
// the list's end below k_model_flagged is dropped (logged once).
void dma_list_add(uint32_t bytes, uint32_t source, uint32_t word_offset);
void poly_word_upload(uint32_t word_offset, uint32_t source);
// The whole model m from the copy at source to its home place.
void demo_model_upload(uint32_t model, uint32_t source);

// ---- copies and their allocators --------------------------------------------------------

// The model directory's two words of model m.
uint32_t model_length(uint32_t model);  // in words
uint32_t model_offset(uint32_t model);  // in words, in the ROM and in polygon RAM

// Room for a copy of model m in the model-copy area: its address, or
// k_models_no_room (the area unchanged) when it would reach the area's end.
uint32_t demo_model_alloc(uint32_t model);
// Copies model m's ROM words to destination in whole 32-byte blocks;
// answers the destination address reached.
uint32_t model_copy(uint32_t model, uint32_t destination);
// Bytes or words from the work area of the task record (+56 next free,
// +44 end): the address, or k_models_no_room when it would reach the end.
uint32_t task_work_alloc(uint32_t task, uint32_t bytes);
uint32_t task_work_alloc_words(uint32_t task, uint32_t words);
// n blocks of 32 bytes, a word at a time.
void copy_blocks(uint32_t source, uint32_t destination, uint32_t blocks);

// ---- polygon records --------------------------------------------------------------------

// The header fields of the record at a guest address.
struct poly_header {
  uint32_t kind_bits;  // word 0 & 0x1FF
  uint32_t flags;      // word 1's low byte
  uint32_t low_bytes;  // the low bytes of words 2..5, word 2's highest
  uint32_t word6;
};
poly_header poly_header_read(uint32_t record);
// The record after the one at a guest address (its 7 header words and its
// vertex data, whose length the program image's table gives).
uint64_t poly_next_record(uint32_t record);
// Walks model start's records to the first flagged one and enters it, with
// the caller's values b and c, into the flagged-polygon table; answers the
// record, or 0 when the model's last polygon came first.
uint32_t poly_find_flagged(uint32_t model_start, uint32_t b, uint32_t c);

// ---- mirror reports ---------------------------------------------------------------------

// Count words from a guest source, as stored, into the mirror at the word
// offset, under the write kind and cause tag; nothing while the mirror is
// off.
void poly_model_report(uint32_t kind, uint32_t cause, uint32_t word_offset, uint32_t source,
                       uint64_t count);
// Reports the memory moves of a model DMA list from first while an entry
// ends at or before end, taking a cause tag for each; the first entry that
// is not a memory move ends the walk.
void poly_list_report(uint32_t first, uint32_t end);

// The scene model's polygon-RAM calls as this module makes them: its own by
// default, a recording fake in tests.
struct models_mirror_calls {
  int (*active)();
  uint32_t (*write)(uint32_t kind, uint32_t cause, uint32_t start, const uint32_t* words,
                    uint32_t count);
  uint32_t (*queue)();
  uint32_t (*queue_take)();
};
extern const models_mirror_calls k_models_scene_model;
// Tests only: routes the calls to a record of their own (every entry
// filled); null puts the scene model back.
void models_use_mirror(const models_mirror_calls* calls);
