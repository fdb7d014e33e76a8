// The asset dump's tiles.
#include "menus/dump/dump_tiles.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "menus/dump/dump_index.h"
#include "menus/dump/dump_seen.h"
#include "menus/dump/dump_tilegen.h"
#include "os/os_file.h"
#include "runtime/core/hash.h"
#include "runtime/core/log.h"

namespace {

constexpr uint32_t k_cell_side = 8;
constexpr uint32_t k_cells_a_row = k_dump_sheet_side / k_cell_side;
// One stamp per entry value, for each depth.
constexpr size_t k_entry_values = 65536;

struct sheet {
  uint64_t palette_hash;
  uint32_t number;
  bool dirty;
  std::string lines;  // the index lines gathered since it was last queued
  uint8_t pixels[k_dump_sheet_bytes];
};

struct group {
  uint64_t palette_hash;
  int depth;
  uint32_t next_cell;
  // The cells the index lists (the next free cell it called for): a sheet
  // below it holds earlier tiles.
  uint32_t listed_cells;
  std::map<uint32_t, std::unique_ptr<sheet>> sheets;
};

dump_seen_set g_tile_seen;
std::unordered_map<uint64_t, std::unique_ptr<group>> g_grp;
std::vector<sheet*> g_dirty;
std::unique_ptr<uint64_t[]> g_stamps;  // the field plus one at which an entry value was last looked at
dump_tile_counts g_counts;

group* group_of(uint64_t palette_hash, int depth) {
  std::unique_ptr<group>& g = g_grp[palette_hash];
  if (!g) {
    g.reset(new (std::nothrow) group{palette_hash, depth, 0, 0, {}});
  }
  return g.get();
}

std::string sheet_name(uint64_t palette_hash, uint32_t number) {
  char name[64];
  std::snprintf(name, sizeof name, "tiles_%016llx_%u.png", (unsigned long long)palette_hash, number);
  return name;
}

std::string state_path(uint64_t palette_hash, uint32_t number) {
  char name[64];
  std::snprintf(name, sizeof name, "%016llx_%u.rgba", (unsigned long long)palette_hash, number);
  return std::string(k_dump_state_folder) + name;
}

// ---- reading the index ----

void take_tile_line(void* user, std::string_view line) {
  auto* count = static_cast<dump_index_count*>(user);
  std::string_view head(k_dump_tile_header, sizeof k_dump_tile_header - 2);
  std::string_view bare = line;
  if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
  if (bare.empty() || bare == head) return;
  count->lines++;
  dump_tile_line l;
  if (!dump_tile_line_parse(line, &l)) {
    count->unreadable++;
    return;
  }
  group* g = group_of(l.palette_hash, l.depth);
  if (!g) return;
  const uint32_t next = dump_tile_line_next_cell(l);
  if (g->next_cell < next) g->next_cell = next;
  if (g->listed_cells < next) g->listed_cells = next;
}

// ---- sheets ----

// The sheet's earlier pixels from its raw state: 1 when read, 0 when there
// is none, -1 when it cannot be used (the reason in why).
int read_state(const std::string& path, uint8_t* pixels, std::string* why) {
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  int error = 0;
  const os_read_result r = os_file_read(path.c_str(), k_dump_sheet_bytes, &bytes, &size, &error);
  if (r == k_os_read_absent) return 0;
  if (r == k_os_read_ok && bytes.size() == k_dump_sheet_bytes) {
    std::memcpy(pixels, bytes.data(), k_dump_sheet_bytes);
    return 1;
  }
  char text[160];
  if (r == k_os_read_ok || r == k_os_read_too_big) {
    std::snprintf(text, sizeof text, "holds %llu bytes, not %zu", (unsigned long long)size, k_dump_sheet_bytes);
  } else {
    std::snprintf(text, sizeof text, "cannot be read (%s)", error ? std::strerror(error) : "not a regular file");
  }
  *why = text;
  return -1;
}

// The group's sheet of that number; at its first use in the run, zero
// pixels filled from its raw state. A sheet whose earlier tiles the index
// lists but whose raw state is missing or cannot be used is left as it
// stands on disk: the group's next free cell moves to the following sheet
// and null is answered, as it is when the memory cannot be had.
sheet* sheet_of(group& g, uint32_t number) {
  auto at = g.sheets.find(number);
  if (at != g.sheets.end()) return at->second.get();
  std::unique_ptr<sheet> s(new (std::nothrow) sheet{g.palette_hash, number, false, {}, {}});
  if (!s) return nullptr;
  const std::string path = state_path(g.palette_hash, number);
  std::string why = "is missing";
  const int state = read_state(path, s->pixels, &why);
  const bool listed = uint64_t(number) * k_dump_sheet_cells < g.listed_cells;
  if (state < 0 || (state == 0 && listed)) {
    kt_log_write("[asset dump] %s %s; the sheet %s is left as it is and its palette's new tiles go to sheet %u\n",
                 path.c_str(), why.c_str(), sheet_name(g.palette_hash, number).c_str(), number + 1);
    g.next_cell = (number + 1) * k_dump_sheet_cells;
    g_counts.sheets_skipped++;
    return nullptr;
  }
  sheet* kept = s.get();
  g.sheets.emplace(number, std::move(s));
  return kept;
}

void put_pixel(uint8_t* at, uint32_t rgba) {
  at[0] = uint8_t(rgba);
  at[1] = uint8_t(rgba >> 8);
  at[2] = uint8_t(rgba >> 16);
  at[3] = uint8_t(rgba >> 24);
}

void draw_tile(sheet& s, uint32_t cell, const uint8_t* vram, const dump_tile& t, bool four_bit) {
  const uint32_t x0 = (cell % k_cells_a_row) * k_cell_side;
  const uint32_t y0 = (cell / k_cells_a_row) * k_cell_side;
  for (uint32_t r = 0; r < k_cell_side; r++) {
    uint8_t* row = s.pixels + 4 * (size_t(y0 + r) * k_dump_sheet_side + x0);
    for (uint32_t p = 0; p < k_cell_side; p++)
      put_pixel(row + 4 * p, dump_colour(vram, dump_colour_index(vram, t, four_bit, r, p)));
  }
}

// ---- a tile ----

void look_at(const uint8_t* vram, uint32_t entry, bool four_bit, int layer, uint64_t field) {
  const dump_tile t = dump_tile_of(entry, four_bit);
  if (t.pattern_offset + t.pattern_bytes > k_dump_pattern_limit) return;
  const int depth = four_bit ? 4 : 8;
  const uint64_t with_depth = kt_fnv1a64_byte(k_fnv1a64_basis, uint8_t(depth));
  const uint64_t palette_hash = kt_fnv1a64(vram + t.palette_offset, t.palette_bytes, with_depth);
  const uint64_t tile_hash = kt_fnv1a64(vram + t.palette_offset, t.palette_bytes,
                                        kt_fnv1a64(vram + t.pattern_offset, t.pattern_bytes, with_depth));
  if (g_tile_seen.contains(tile_hash)) return;
  group* g = group_of(palette_hash, depth);
  if (!g) return;
  sheet* s = nullptr;
  // A sheet left as it is moves the next free cell on; the one after it is
  // new or has a state of its own.
  for (int tries = 0; !s && tries < 4; tries++) {
    const uint32_t before = g->next_cell;
    s = sheet_of(*g, before / k_dump_sheet_cells);
    if (!s && g->next_cell == before) return;
  }
  if (!s || !g_tile_seen.insert(tile_hash)) return;
  const uint32_t n = g->next_cell++;
  const uint32_t cell = n % k_dump_sheet_cells;
  draw_tile(*s, cell, vram, t, four_bit);
  char line[240];
  std::snprintf(line, sizeof line, "%016llx,%016llx,%d,%u,%u,%d,%llu,%s,%u,%u\n", (unsigned long long)tile_hash,
                (unsigned long long)palette_hash, depth, t.pattern, t.palette_base, layer, (unsigned long long)field,
                sheet_name(palette_hash, s->number).c_str(), s->number, cell);
  s->lines += line;
  if (!s->dirty) g_dirty.push_back(s);
  s->dirty = true;
  g_counts.placed++;
}

// ---- the field's sheets ----

bool queue_sheet(sheet& s, dump_push_fn push) {
  dump_job job;
  job.rgba.reset(new (std::nothrow) uint8_t[k_dump_sheet_bytes]);
  job.raw.reset(new (std::nothrow) uint8_t[k_dump_sheet_bytes]);
  if (!job.rgba || !job.raw) return false;
  std::memcpy(job.rgba.get(), s.pixels, k_dump_sheet_bytes);
  std::memcpy(job.raw.get(), s.pixels, k_dump_sheet_bytes);
  job.png_path = std::string(k_dump_tile_folder) + sheet_name(s.palette_hash, s.number);
  job.width = job.height = k_dump_sheet_side;
  job.raw_path = state_path(s.palette_hash, s.number);
  job.raw_size = k_dump_sheet_bytes;
  job.index_path = k_dump_tile_index;
  job.index_text = s.lines;
  return push(job);
}

// Each dirty sheet handed on; one the queue does not take stays dirty,
// with its lines, for the next field.
void queue_dirty(dump_push_fn push) {
  size_t kept = 0;
  for (sheet* s : g_dirty) {
    if (queue_sheet(*s, push)) {
      s->dirty = false;
      s->lines.clear();
      g_counts.sheets_queued++;
    } else {
      g_counts.sheets_refused++;
      g_dirty[kept++] = s;
    }
  }
  g_dirty.resize(kept);
}

}  // namespace

void dump_tiles_start() {
  (void)dump_index_load_seen(k_dump_tile_index, k_dump_tile_header, &g_tile_seen);
  dump_index_count count;
  (void)dump_index_lines(k_dump_tile_index, take_tile_line, &count);
  dump_index_report(k_dump_tile_index, count);
  dump_index_header(k_dump_tile_index, k_dump_tile_header);
}

void dump_tiles_scan(const uint8_t* vram, const uint32_t* regs, uint64_t field, dump_push_fn push) {
  if (!vram || !regs) return;
  if (!g_stamps) {
    g_stamps.reset(new (std::nothrow) uint64_t[2 * k_entry_values]());
    if (!g_stamps) return;
  }
  const uint64_t stamp = field + 1;
  for (int n = 0; n < k_dump_layers; n++) {
    const dump_layer layer = dump_layer_of(regs, n);
    if (!layer.shown) continue;
    uint64_t* stamps = g_stamps.get() + (layer.four_bit ? 0 : k_entry_values);
    for (uint32_t row = 0; row < k_dump_window_rows; row++) {
      for (uint32_t column = 0; column < k_dump_window_columns; column++) {
        const uint32_t entry = dump_map_entry(vram, n, (layer.y >> 3) + row, (layer.x >> 3) + column);
        if (entry == 0 || stamps[entry] == stamp) continue;
        stamps[entry] = stamp;
        g_counts.looked++;
        look_at(vram, entry, layer.four_bit, n, field);
      }
    }
  }
  queue_dirty(push);
}

const dump_tile_counts* dump_tile_counts_now() { return &g_counts; }

int64_t dump_tile_next_cell(uint64_t palette_hash) {
  auto at = g_grp.find(palette_hash);
  return at == g_grp.end() || !at->second ? -1 : int64_t(at->second->next_cell);
}

size_t dump_tile_groups() { return g_grp.size(); }
size_t dump_tile_seen() { return g_tile_seen.size(); }

void dump_tiles_reset() {
  g_tile_seen.clear();
  g_grp.clear();
  g_dirty.clear();
  g_stamps.reset();
  g_counts = dump_tile_counts{};
}
