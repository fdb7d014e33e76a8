// The asset dump's layer pictures.
#include "menus/dump/dump_layers.h"

#include <cstdio>
#include <new>
#include <string>

#include "menus/dump/dump_index.h"
#include "menus/dump/dump_seen.h"
#include "menus/dump/dump_tilegen.h"
#include "runtime/core/hash.h"

namespace {

// Watches the tile generator's layers field by field and saves a picture of one once it has
// stopped changing. dump_layers_scan compares a layer's change hash with its record: a new value
// restarts the wait, and one that has held long enough sends the layer to save_picture. That
// renders it, drops it when it is transparent or already in the seen set, and otherwise pushes a
// job for the writer. The change hash covers registers and tile memory and decides when to render;
// the picture hash covers the finished pixels and decides whether to save.
constexpr size_t k_picture_bytes = size_t(4) * k_dump_layer_width * k_dump_layer_height;
// Spreads the register's part of the change hash before the map's part.
constexpr uint64_t k_change_spread = 0x9FFAAC085635BC91ull;
constexpr uint32_t k_plane_mask = 511;
// The change hash takes 4-bit palettes whole: 16 colours of 4 bytes.
constexpr uint32_t k_nibble_palette_bytes = 64;

// A hash of 0 stands for a layer with nothing to show. pending stays true from a change until
// save_picture has dealt with it, so a still layer is not rendered at every field.
struct layer_record {
  uint64_t hash;
  uint64_t changed_at;
  bool pending;
};

dump_seen_set g_layer_seen;
layer_record g_lay[k_dump_layers];
bool g_header_made;
dump_layer_counts g_counts;

// The change hash of a shown layer; 0 when its window holds no tile.
uint64_t change_hash(const uint8_t* vram, int n, const dump_layer& layer) {
  uint64_t h = kt_fnv1a64_u32(k_fnv1a64_basis, layer.scroll);
  h = kt_fnv1a64_byte(h, layer.four_bit ? 1 : 0) * k_change_spread;
  bool any = false;
  for (uint32_t row = 0; row < k_dump_window_rows; row++) {
    for (uint32_t column = 0; column < k_dump_window_columns; column++) {
      const uint32_t entry = dump_map_entry(vram, n, (layer.y >> 3) + row, (layer.x >> 3) + column);
      // Empty entries are hashed too, so a tile that is cleared or moves to another cell changes
      // the result.
      h = kt_fnv1a64_byte(kt_fnv1a64_byte(h, uint8_t(entry)), uint8_t(entry >> 8));
      if (entry == 0) continue;
      any = true;
      const dump_tile t = dump_tile_of(entry, layer.four_bit);
      // The pattern is taken when a whole 8-bit pattern's room would fit.
      if (t.pattern_offset + 64 <= k_dump_pattern_limit) h = kt_fnv1a64(vram + t.pattern_offset, t.pattern_bytes, h);
      if (layer.four_bit) h = kt_fnv1a64(vram + t.palette_offset, k_nibble_palette_bytes, h);
    }
  }
  return any ? h : 0;
}

bool any_opaque(const uint8_t* rgba) {
  for (size_t i = 3; i < k_picture_bytes; i += 4)
    if (rgba[i]) return true;
  return false;
}

// The picture rendered and, when it is new and shows anything, handed on:
// false only when the queue did not take it.
bool save_picture(const uint8_t* vram, const uint32_t* regs, int n, uint64_t field, dump_push_fn push) {
  dump_job job;
  job.rgba.reset(new (std::nothrow) uint8_t[k_picture_bytes]);
  // True means done here, not saved: pending is cleared, and the layer is not tried again until
  // its record changes.
  if (!job.rgba) return true;
  dump_layer_picture(vram, regs, n, job.rgba.get());
  g_counts.rendered++;
  if (!any_opaque(job.rgba.get())) {
    g_counts.empty++;
    return true;
  }
  // Layer number and field stay out of this hash, so the same picture on two layers is saved once.
  const uint64_t hash = kt_fnv1a64(job.rgba.get(), k_picture_bytes);
  if (g_layer_seen.contains(hash)) {
    g_counts.known++;
    return true;
  }
  char name[80];
  std::snprintf(name, sizeof name, "%08llu_layer%d_%016llx.png", (unsigned long long)field, n,
                (unsigned long long)hash);
  char line[160];
  std::snprintf(line, sizeof line, "%016llx,%d,%llu,%s\n", (unsigned long long)hash, n, (unsigned long long)field,
                name);
  job.png_path = std::string(k_dump_layer_folder) + name;
  job.width = k_dump_layer_width;
  job.height = k_dump_layer_height;
  job.index_path = k_dump_layer_index;
  job.index_text = line;
  if (!push(job)) {
    g_counts.refused++;
    return false;
  }
  g_counts.queued++;
  // Recorded only after the push succeeds: the hash of a refused job would make the retry count as
  // known, and the picture would be lost.
  g_layer_seen.insert(hash);
  return true;
}

}  // namespace

void dump_layer_picture(const uint8_t* vram, const uint32_t* regs, int n, uint8_t* rgba) {
  const dump_layer layer = dump_layer_of(regs, n);
  for (uint32_t py = 0; py < uint32_t(k_dump_layer_height); py++) {
    // With a scroll of 500, picture row 20 is plane row 520 & 511 = 8, which is row 0 of tile row
    // 1.
    const uint32_t y = (layer.y + py) & k_plane_mask;
    for (uint32_t px = 0; px < uint32_t(k_dump_layer_width); px++, rgba += 4) {
      const uint32_t x = (layer.x + px) & k_plane_mask;
      const uint32_t entry = dump_map_entry(vram, n, y >> 3, x >> 3);
      const uint32_t c =
          entry == 0 ? 0
                     : dump_colour(vram, dump_colour_index(vram, dump_tile_of(entry, layer.four_bit), layer.four_bit,
                                                           y & 7, x & 7));
      rgba[0] = uint8_t(c);
      rgba[1] = uint8_t(c >> 8);
      rgba[2] = uint8_t(c >> 16);
      rgba[3] = uint8_t(c >> 24);
    }
  }
}

void dump_layers_start() {
  dump_index_report(k_dump_layer_index, dump_index_load_seen(k_dump_layer_index, k_dump_layer_header, &g_layer_seen));
}

void dump_layers_scan(const uint8_t* vram, const uint32_t* regs, uint64_t field, dump_push_fn push) {
  if (!vram || !regs) return;
  if (!g_header_made) {
    dump_index_header(k_dump_layer_index, k_dump_layer_header);
    g_header_made = true;
  }
  for (int n = 0; n < k_dump_layers; n++) {
    layer_record& record = g_lay[n];
    const dump_layer layer = dump_layer_of(regs, n);
    const uint64_t hash = layer.shown ? change_hash(vram, n, layer) : 0;
    if (hash == 0) {
      // Forgetting the record makes a layer that comes back count as changed, so it waits its full
      // quiet time again.
      record = layer_record{};
      continue;
    }
    if (hash != record.hash) {
      record = {hash, field, true};
      continue;
    }
    // A change at field 100 is still waiting at field 129 (29 < 30) and is rendered at field 130.
    if (!record.pending || field - record.changed_at < k_dump_layer_quiet_fields) continue;
    // A picture the queue did not take is rendered again at the next field.
    record.pending = !save_picture(vram, regs, n, field, push);
  }
}

const dump_layer_counts* dump_layer_counts_now() { return &g_counts; }
size_t dump_layer_seen() { return g_layer_seen.size(); }

void dump_layers_reset() {
  g_layer_seen.clear();
  for (layer_record& r : g_lay) r = layer_record{};
  g_header_made = false;
  g_counts = dump_layer_counts{};
}
