// The asset dump's layer pictures: once a field, each shown layer of the
// tile generator gets a change hash over its registers, its visible tile
// map entries and what they name; a layer whose hash has held for 30
// fields since it last changed is rendered once as a 496 x 384 picture
// and, unless it is all transparent or was saved before, handed to the
// writer. Game thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "menus/dump/dump_writer.h"

constexpr int k_dump_layer_width = 496;
constexpr int k_dump_layer_height = 384;
// A change must hold this many fields before the layer is rendered.
constexpr uint64_t k_dump_layer_quiet_fields = 30;

// At the dump's start: the seen set from the index file.
void dump_layers_start();
// One field's look at the four layers (vram and regs as for the tiles).
void dump_layers_scan(const uint8_t* vram, const uint32_t* regs, uint64_t field, dump_push_fn push);

// A layer's picture as the dump saves it: 496 x 384 pixels of red, green,
// blue and alpha from its scroll position on, wrapping on its 512 x 512
// plane; empty tiles and transparent colours are 0.
void dump_layer_picture(const uint8_t* vram, const uint32_t* regs, int n, uint8_t* rgba);

struct dump_layer_counts {
  uint64_t rendered;  // pictures rendered after a quiet spell
  uint64_t empty;     // rendered pictures with no opaque pixel
  uint64_t known;     // rendered pictures saved before
  uint64_t queued;
  uint64_t refused;
};
[[nodiscard]] const dump_layer_counts* dump_layer_counts_now();
[[nodiscard]] size_t dump_layer_seen();

// Tests and start-up only: the set, the records and the counts forgotten.
void dump_layers_reset();
