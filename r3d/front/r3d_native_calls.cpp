// The native scene calls. Each call appends one record to the native stream;
// groups and LOD levels are remembered on a stack of open calls, so that
// their end (the index after their extent) is set when they close. The
// frame's end evaluates the stream as the decoder's streams are evaluated.
#include "r3d/front/r3d_native_calls.h"

#include <cstdlib>
#include <cstring>

#include "r3d/front/r3d_feed.h"
#include "r3d/walk/r3d_eval.h"

namespace {

constexpr uint16_t k_group_flags = 0x5FF;
// A LOD_SET call's values: four start thresholds, then four fade scales.
constexpr int k_lod_values = 4;

r3d_stream_t g_native;
uint32_t g_open[k_native_open_max];  // indices of open groups and LOD levels
int g_open_count;
r3d_call_t g_scratch;  // where a call that cannot be stored goes
r3d_stream_t g_game_copy;  // a fed stream with the game's records applied

// A copy of a stream's calls and items into out, whose arrays grow to fit;
// false when they cannot.
bool copy_stream(const r3d_stream_t* in, r3d_stream_t* out) {
  if (in->count > out->capacity) {
    void* calls = std::realloc(out->calls, size_t(in->count) * sizeof(r3d_call_t));
    if (!calls) return false;
    out->calls = static_cast<r3d_call_t*>(calls);
    out->capacity = in->count;
  }
  if (in->item_count > out->item_capacity) {
    void* items = std::realloc(out->items, size_t(in->item_count) * sizeof(r3d_dl_vp_t));
    if (!items) return false;
    out->items = static_cast<r3d_dl_vp_t*>(items);
    out->item_capacity = in->item_count;
  }
  if (in->count) std::memcpy(out->calls, in->calls, size_t(in->count) * sizeof(r3d_call_t));
  if (in->item_count) std::memcpy(out->items, in->items, size_t(in->item_count) * sizeof(r3d_dl_vp_t));
  out->count = in->count;
  out->item_count = in->item_count;
  return true;
}

// Room for one more call, doubling from the first size; false when the
// memory cannot be had.
bool call_room(r3d_stream_t* s) {
  if (s->count < s->capacity) return true;
  uint64_t grown = s->capacity ? uint64_t(s->capacity) * 2 : k_stream_first_calls;
  if (grown > UINT32_MAX / sizeof(r3d_call_t)) return false;
  void* calls = std::realloc(s->calls, size_t(grown) * sizeof(r3d_call_t));
  if (!calls) return false;
  s->calls = static_cast<r3d_call_t*>(calls);
  s->capacity = uint32_t(grown);
  return true;
}

// A fresh record at the stream's end (zeroed, of the kind), or the scratch
// record when the stream cannot grow; *index gets the call's index, or -1.
r3d_call_t* append(uint8_t kind, int64_t* index = nullptr) {
  r3d_call_t* c = &g_scratch;
  int64_t at = -1;
  if (call_room(&g_native)) {
    at = g_native.count++;
    c = &g_native.calls[at];
  }
  *c = r3d_call_t{};
  c->kind = kind;
  if (index) *index = at;
  return c;
}

void open_push(int64_t index) {
  if (index >= 0 && g_open_count < k_native_open_max) g_open[g_open_count++] = uint32_t(index);
}

// Pops the innermost open call and ends it at the stream's count.
void open_pop() {
  if (g_open_count == 0) return;
  g_native.calls[g_open[--g_open_count]].end = g_native.count;
}

void clear_native() {
  g_native.count = 0;
  g_native.item_count = 0;
  g_open_count = 0;
}

void group_fields(r3d_call_t* c, const r3d_api_group_desc_t& d) {
  c->address = d.address;
  c->flags = uint16_t(d.flags & k_group_flags);
  std::memcpy(c->matrix, d.matrix, sizeof c->matrix);
  c->ctab = d.ctab;
  c->scale = d.scale;
  c->radius = d.radius;
  c->tex_x = d.tex_x;
  c->tex_y = d.tex_y;
  c->page = d.page;
  c->slot = d.lod_slot;
  c->child = d.child;
  c->identity = d.identity;
  c->fresh = d.fresh;
}

r3d_api_group_desc_t group_desc_of(const r3d_call_t& c) {
  r3d_api_group_desc_t d{};
  d.address = c.address;
  d.flags = c.flags;
  std::memcpy(d.matrix, c.matrix, sizeof d.matrix);
  d.ctab = c.ctab;
  d.scale = c.scale;
  d.radius = c.radius;
  d.tex_x = c.tex_x;
  d.tex_y = c.tex_y;
  d.page = c.page;
  d.lod_slot = c.slot;
  d.child = c.child;
  d.identity = c.identity;
  d.fresh = c.fresh;
  return d;
}

// The source stream's item of a call, or null when its index lies outside.
const r3d_dl_vp_t* item_of(const r3d_stream_t* s, const r3d_call_t& c) {
  return c.vp_item < s->item_count ? &s->items[c.vp_item] : nullptr;
}

// A LOD level replayed and still open: the source index its extent ends
// at. Levels still open at the end are closed by the frame's end.
struct level_open {
  uint32_t source_end;
};

void feed(const r3d_stream_t* source) {
  level_open levels[k_native_open_max];
  int level_count = 0;
  for (uint32_t i = 0; i < source->count; i++) {
    // LOD levels whose extent ends here close first.
    while (level_count > 0 && levels[level_count - 1].source_end == i) {
      level_count--;
      open_pop();
    }
    const r3d_call_t& c = source->calls[i];
    switch (c.kind) {
      case k_call_frame_begin:
        clear_native();
        append(k_call_frame_begin)->ctab = c.ctab;
        level_count = 0;
        break;
      case k_call_viewport: {
        r3d_api_vp_desc_t d{};
        d.address = c.address;
        if (const r3d_dl_vp_t* item = item_of(source, c)) d.record = item->record;
        d.not_walked = c.flags & k_cf_vp_off;
        d.matbase = c.matbase;
        std::memcpy(d.matrix, c.matrix, sizeof d.matrix);
        r3d_api_viewport(&d);
        break;
      }
      case k_call_lights: {
        r3d_api_lights_desc_t d{};
        if (const r3d_dl_vp_t* item = item_of(source, c)) d.values = item->light;
        d.usable = c.flags & k_cf_valid;
        r3d_api_lights(&d);
        break;
      }
      case k_call_lod_set: {
        r3d_call_t* n = append(k_call_lod_set);
        n->slot = c.slot;
        n->address = r3d_feed_lod_table();
        n->flags = uint16_t(c.flags & k_cf_valid);
        std::memcpy(n->matrix, c.matrix, sizeof(float) * 2 * k_lod_values);
        break;
      }
      case k_call_group_begin: {
        r3d_api_group_desc_t d = group_desc_of(c);
        r3d_api_group_begin(&d);
        break;
      }
      case k_call_group_end:
        r3d_api_group_end(c.address);
        break;
      case k_call_instance:
      case k_call_model: {
        r3d_call_t* n = append(c.kind);
        *n = c;
        n->end = 0;
        n->vp_item = 0;
        break;
      }
      case k_call_lod_child:
        r3d_api_lod_slot_begin(c.address, c.slot, (c.flags & k_cf_level_present) != 0);
        if (level_count < k_native_open_max) levels[level_count++] = {c.end};
        break;
      default:
        break;
    }
  }
}

}  // namespace

int r3d_api_begin(uint32_t ctab) {
  clear_native();
  if (!call_room(&g_native)) return 0;
  append(k_call_frame_begin)->ctab = ctab;
  return 1;
}

const r3d_stream_t* r3d_api_stream() { return &g_native; }

void r3d_api_viewport(const r3d_api_vp_desc_t* desc) {
  r3d_dl_vp_t item{};
  item.address = desc->address;
  item.record = desc->record;
  uint32_t index = r3d_stream_vp_add(&g_native, &item);
  r3d_call_t* c = append(k_call_viewport);
  c->address = desc->address;
  c->vp_item = uint16_t(index);
  c->flags = desc->not_walked ? k_cf_vp_off : 0;
  c->matbase = desc->matbase;
  std::memcpy(c->matrix, desc->matrix, sizeof c->matrix);
}

void r3d_api_lights(const r3d_api_lights_desc_t* desc) {
  r3d_dl_vp_t item{};
  item.light = desc->values;
  uint32_t index = r3d_stream_vp_add(&g_native, &item);
  // The previous call, read before this one is appended.
  uint32_t before = 0;
  if (g_native.count > 0 && g_native.calls[g_native.count - 1].kind == k_call_viewport) {
    before = g_native.calls[g_native.count - 1].address;
  }
  r3d_call_t* c = append(k_call_lights);
  c->vp_item = uint16_t(index);
  c->flags = desc->usable ? k_cf_valid : 0;
  c->address = before;
  r3d_feed_set_lod_table(desc->values.lod_base);
}

void r3d_api_lod_set(uint32_t slot, int valid, const float starts[4], const float scales[4]) {
  r3d_call_t* c = append(k_call_lod_set);
  c->slot = uint8_t(slot);
  c->address = r3d_feed_lod_table();
  c->flags = valid ? k_cf_valid : 0;
  std::memcpy(c->matrix, starts, sizeof(float) * k_lod_values);
  std::memcpy(c->matrix + k_lod_values, scales, sizeof(float) * k_lod_values);
}

void r3d_api_group_begin(const r3d_api_group_desc_t* desc) {
  int64_t index = -1;
  group_fields(append(k_call_group_begin, &index), *desc);
  open_push(index);
}

void r3d_api_group_end(uint32_t address) {
  append(k_call_group_end)->address = address;
  open_pop();
}

void r3d_api_lod_slot_begin(uint32_t address, uint32_t level, int present) {
  int64_t index = -1;
  r3d_call_t* c = append(k_call_lod_child, &index);
  c->slot = uint8_t(level);
  c->address = address;
  c->flags = present ? k_cf_level_present : 0;
  open_push(index);
}

void r3d_api_lod_slot_end() { open_pop(); }

void r3d_api_instance(const r3d_api_group_desc_t* desc, const r3d_model_ref_t* model) {
  r3d_call_t* c = append(k_call_instance);
  group_fields(c, *desc);
  c->child = model ? model->start : 0;
}

void r3d_api_model(uint32_t model, const r3d_model_ref_t* ref) {
  r3d_call_t* c = append(k_call_model);
  c->child = model;
  c->address = ref ? ref->start : 0;
}

uint32_t r3d_api_end(r3d_drawlist_t* list) {
  while (g_open_count > 0) open_pop();
  append(k_call_frame_end);
  if (!list) return 0;
  r3d_stream_eval(&g_native, list);
  return list->final_ctab;
}

void r3d_api_feed_stream(const r3d_stream_t* stream) {
  if (stream) feed(stream);
}

void r3d_api_feed_stream_game(const r3d_stream_t* stream) {
  if (!stream) return;
  // The game's records go onto a copy of the stream first, call by call in
  // order as the feed would take them, and the copy is fed.
  if (!copy_stream(stream, &g_game_copy)) return;
  r3d_api_game_apply(&g_game_copy);
  feed(&g_game_copy);
}

void r3d_api_set_carried_ctab(uint32_t) {}

uint32_t r3d_native_emit(const r3d_call_t* call) {
  if (!call || !call_room(&g_native)) return 0;
  g_native.calls[g_native.count++] = *call;
  return g_native.count;
}

void r3d_native_calls_reset() {
  r3d_stream_free(&g_native);
  r3d_stream_free(&g_game_copy);
  g_open_count = 0;
  g_scratch = r3d_call_t{};
}
