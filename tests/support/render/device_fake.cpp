// The recording device. See device_fake.h.
#include "tests/support/render/device_fake.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "render/core/packets.h"

namespace kt_test {
namespace {

// Null until fresh_fake_device makes one. The operations below use it without a check, so that
// call has to come first.
device_fake* g_fake = nullptr;
// One counter serves buffers, textures, targets, queries and programs, so a handle names one
// object within a fake's life. It starts at 1 because 0 means no object.
uint32_t g_next_id = 1;
// Queries are entered with 0 bytes and targets with their colour bytes, as the number of entries
// is what fake_live_objects answers.
std::map<uint32_t, uint64_t> g_sizes;  // declared bytes of every live object
std::set<uint32_t> g_programs;          // program handles (never released)
// Tells fill_dynamic which fills to copy into constant_fills. Entries outlive the buffer, which
// does no harm as handles are not given out twice.
std::set<uint32_t> g_constant_buffers;  // buffers made as constant blocks
// Every live texture's width, height and texel bytes, for read_texture.
struct texture_shape {
  int width, height;
  uint32_t texel;
};
std::map<uint32_t, texture_shape> g_texture_shapes;

// Indexed by the enum's value, as are the two tables below, so the names must stand in the order
// of the enumerators.
const char* const k_kind_names[] = {"vertex", "index", "dynamic", "constants", "upload"};
const char* const k_query_names[] = {"disjoint", "timestamp"};
const char* const k_format_names[] = {"bgra8", "r16ui", "r32ui"};

// A line longer than 255 characters is cut. The arguments go through C varargs, so each must match
// its format exactly, hence the casts to unsigned long long at the callers.
template <typename... A>
std::string text(const char* format, A... args) {
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

// Under the fake's lock: a call from a thread that does not hold the
// device is counted.
void check_thread() {
  // While nobody holds the device the owner is the empty thread id, which no running thread
  // equals, so with check_owner every call checked then is counted.
  if (g_fake->check_owner && std::this_thread::get_id() != g_fake->owner) ++g_fake->wrong_thread_calls;
}

// Notes a call; the caller holds no lock.
template <typename... A>
void note(const char* format, A... args) {
  // The mutex is not recursive, so a caller already holding it would hang here. That is why the
  // operations note first and lock again afterwards, or close their own lock before noting.
  std::lock_guard<std::mutex> hold(g_fake->lock);
  check_thread();
  g_fake->calls.push_back(text(format, args...));
  g_fake->changed.notify_all();
}

// A new handle, or 0 while creations are told to fail.
uint32_t new_object(uint64_t bytes) {
  // The caller holds the lock. fail_after is used up before fail_creates: with fail_after 1 and
  // fail_creates 2, the first creation succeeds, the next two give 0 and the fourth succeeds
  // again. fail_after does not move while fail_creates is 0.
  if (g_fake->fail_creates > 0) {
    if (g_fake->fail_after > 0) {
      --g_fake->fail_after;
    } else {
      --g_fake->fail_creates;
      return 0;
    }
  }
  uint32_t id = g_next_id++;
  g_sizes[id] = bytes;
  return id;
}

// Writes bytes at offset of an object's store, kept only as far as written.
void store(std::map<uint32_t, std::vector<uint8_t>>& objects, uint32_t id, uint64_t offset,
           const uint8_t* source, uint64_t bytes) {
  // The caller holds the lock. An unknown handle or a range past the declared size counts one
  // fault and copies nothing, not even the part that would fit.
  auto size = g_sizes.find(id);
  if (size == g_sizes.end() || offset + bytes > size->second) {
    ++g_fake->faults;
    return;
  }
  std::vector<uint8_t>& b = objects[id];
  // The vector ends where the furthest write ended, and a gap before the offset is filled with
  // zeros. Writing 16 bytes at 88 into an untouched buffer leaves 104 bytes, whatever its declared
  // size.
  if (b.size() < offset + bytes) b.resize(offset + bytes);
  // memcpy needs valid pointers even for a count of 0, so an empty write skips it.
  if (bytes) std::memcpy(b.data() + offset, source, bytes);
}

// The caller holds the lock. Both entries go together, so the bytes vanish and the live count
// falls in one step.
void forget(std::map<uint32_t, std::vector<uint8_t>>& objects, uint32_t id) {
  objects.erase(id);
  g_sizes.erase(id);
}

// ---- targets ----

int back_buffer_size(int* width, int* height) {
  // Leaves no line in calls, so it makes the thread check itself instead of through note.
  std::lock_guard<std::mutex> hold(g_fake->lock);
  check_thread();
  if (!g_fake->back_buffer_result) return 0;
  if (width) *width = g_fake->back_width;
  if (height) *height = g_fake->back_height;
  return 1;
}

int resize_back_buffer(int width, int height) {
  note("resize_back_buffer %dx%d", width, height);
  // back_buffer_size answers the new size from here on.
  std::lock_guard<std::mutex> hold(g_fake->lock);
  g_fake->back_width = width;
  g_fake->back_height = height;
  return 1;
}

rd_target create_target(int width, int height, int with_depth) {
  uint32_t id;
  {
    // The inner block gives the lock back before note takes it. The handle has to exist first
    // because the line ends with it; a creation told to fail is still noted, as "-> 0".
    std::lock_guard<std::mutex> hold(g_fake->lock);
    id = new_object(uint64_t(width) * uint64_t(height) * 4);
  }
  note("create_target %dx%d depth %d -> %u", width, height, with_depth, id);
  return rd_target{id};
}

void release_target(rd_target target) {
  // Releasing handle 0 leaves no line, so giving back the result of a failed creation does not
  // show up in calls.
  if (target.id == 0) return;
  note("release_target %u", target.id);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  g_sizes.erase(target.id);
}

void bind_target(rd_target target, int with_depth) { note("bind_target %u depth %d", target.id, with_depth); }
void clear_colour(float r, float g, float b, float a) {
  note("clear_colour %.2f %.2f %.2f %.2f", double(r), double(g), double(b), double(a));
}
void clear_depth(float depth) { note("clear_depth %.2f", double(depth)); }
void copy_back_buffer(rd_target destination, int x, int y, int width, int height) {
  note("copy_back_buffer %u %d,%d %dx%d", destination.id, x, y, width, height);
}

// ---- buffers ----

rd_buffer create_buffer(rd_buffer_kind kind, uint64_t bytes, const uint8_t* initial, uint64_t initial_bytes) {
  uint32_t id;
  {
    std::lock_guard<std::mutex> hold(g_fake->lock);
    id = new_object(bytes);
    // Goes through store, so initial data longer than the buffer counts a fault while the handle
    // is still given out. Initial data is not added to constant_fills; only fill_dynamic does
    // that.
    if (id && initial) store(g_fake->buffers, id, 0, initial, initial_bytes);
    if (id && kind == k_rd_constants) g_constant_buffers.insert(id);
  }
  note("create_buffer %s %llu init %llu -> %u", k_kind_names[kind], (unsigned long long)bytes,
       (unsigned long long)(initial ? initial_bytes : 0), id);
  return rd_buffer{id};
}

void release_buffer(rd_buffer buffer) {
  if (buffer.id == 0) return;
  note("release_buffer %u", buffer.id);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  forget(g_fake->buffers, buffer.id);
}

void write_buffer(rd_buffer buffer, uint64_t offset, const uint8_t* source, uint64_t bytes) {
  note("write_buffer %u at %llu bytes %llu", buffer.id, (unsigned long long)offset, (unsigned long long)bytes);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  store(g_fake->buffers, buffer.id, offset, source, bytes);
}

int fill_dynamic(rd_buffer buffer, const uint8_t* source, uint64_t bytes) {
  note("fill_dynamic %u bytes %llu", buffer.id, (unsigned long long)bytes);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  // The call is already noted, so a refused fill shows in calls although the contents stay as they
  // were.
  if (!g_fake->fill_result) return 0;
  // Writes from offset 0 and never shortens the store: after a fill of 800 bytes, one of 100
  // leaves bytes 100 to 799 from the earlier fill.
  store(g_fake->buffers, buffer.id, 0, source, bytes);
  // The buffer's store is overwritten by the next fill, so each constant block is copied here to
  // let a test see the whole sequence.
  if (g_constant_buffers.count(buffer.id)) g_fake->constant_fills.emplace_back(source, source + bytes);
  return 1;
}

int read_buffer(rd_buffer buffer, uint64_t offset, uint8_t* destination, uint64_t bytes) {
  std::lock_guard<std::mutex> hold(g_fake->lock);
  const std::vector<uint8_t>& b = g_fake->buffers[buffer.id];
  // The limit is what has been written, not the declared size: a read reaching past the last
  // written byte answers 0 and leaves the destination alone.
  if (offset + bytes > b.size()) return 0;
  std::memcpy(destination, b.data() + offset, bytes);
  return 1;
}

// ---- textures ----

rd_texture create_texture(rd_texture_format format, int width, int height, rd_texture_use use) {
  uint32_t id;
  uint64_t texel = format == k_rd_r16ui ? 2 : 4;
  {
    std::lock_guard<std::mutex> hold(g_fake->lock);
    id = new_object(uint64_t(width) * uint64_t(height) * texel);
    // A failed creation gets no shape, so read_texture refuses handle 0.
    if (id) g_texture_shapes[id] = texture_shape{width, height, uint32_t(texel)};
  }
  note("create_texture %s %dx%d %s -> %u", k_format_names[format], width, height,
       use == k_rd_tex_dynamic ? "dynamic" : "default", id);
  return rd_texture{id};
}

void release_texture(rd_texture texture) {
  if (texture.id == 0) return;
  note("release_texture %u", texture.id);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  forget(g_fake->textures, texture.id);
  g_texture_shapes.erase(texture.id);
}

// Rows are kept packed, so the store is what the texture shows.
int write_texture(rd_texture texture, int x, int y, int width, int height, const uint8_t* source,
                  uint32_t row_pitch) {
  note("write_texture %u at %d,%d %dx%d pitch %u", texture.id, x, y, width, height, row_pitch);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  if (!g_fake->fill_result) return 0;
  if (x != 0 || y != 0) return 1;
  // Copied as one run of row_pitch times height bytes. This matches the layout read_texture
  // expects when the pitch equals the texture's full row, as 16384 does for 4096 texels of 4
  // bytes.
  store(g_fake->textures, texture.id, 0, source, uint64_t(row_pitch) * uint64_t(height));
  return 1;
}

// Reads the store as packed rows; bytes never written read 0.
int read_texture(rd_texture texture, int x, int y, int width, int height, uint8_t* destination,
                 uint32_t row_pitch) {
  note("read_texture %u at %d,%d %dx%d pitch %u", texture.id, x, y, width, height, row_pitch);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  auto shape = g_texture_shapes.find(texture.id);
  // An unknown texture, a rectangle not wholly inside it, or a pitch too short for one row answers
  // 0 before the destination is touched.
  if (!g_fake->read_texture_result || shape == g_texture_shapes.end() || x < 0 || y < 0 || width < 0 ||
      height < 0 || x + width > shape->second.width || y + height > shape->second.height ||
      uint64_t(row_pitch) < uint64_t(width) * shape->second.texel)
    return 0;
  const std::vector<uint8_t>& store = g_fake->textures[texture.id];
  const uint64_t texel = shape->second.texel, pitch = uint64_t(shape->second.width) * texel;
  const uint64_t row_bytes = uint64_t(width) * texel;
  for (int r = 0; r < height; ++r) {
    // For a texture 2048 wide with 2-byte texels the pitch is 4096, so row 3 at x 10 starts at 3 *
    // 4096 + 20 = 12308.
    const uint64_t at = uint64_t(y + r) * pitch + uint64_t(x) * texel;
    // The comparison comes first because the unsigned subtraction would wrap when the row starts
    // past the store's end. With 100 bytes stored, a 64-byte row at 64 keeps 36 and the other 28
    // are zeroed below.
    const uint64_t kept = at < store.size() ? std::min(row_bytes, uint64_t(store.size()) - at) : 0;
    // Destination rows lie row_pitch apart; the padding after each row's own bytes is not written.
    uint8_t* to = destination + uint64_t(r) * row_pitch;
    if (kept) std::memcpy(to, store.data() + at, kept);
    std::memset(to + kept, 0, row_bytes - kept);
  }
  return 1;
}

// ---- programs, states, drawing ----

// Programs are not objects the record can release: they are kept apart.
rd_program create_program(rd_stage stage, const char* name) {
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> hold(g_fake->lock);
    if (!g_fake->failing_programs.count(name)) {
      // Takes a number directly instead of through new_object, so fail_creates does not touch
      // programs and fake_live_objects does not count them. A name in failing_programs keeps id 0.
      id = g_next_id++;
      g_programs.insert(id);
    }
  }
  note("create_program %d %s -> %u", int(stage), name, id);
  return rd_program{id};
}
int check_layout(rd_program vertex, rd_layout layout) {
  note("check_layout %u layout %d", vertex.id, int(layout));
  std::lock_guard<std::mutex> hold(g_fake->lock);
  return vertex.id != 0 && !g_fake->refused_layouts.count(int(layout));
}
int set_programs(rd_program vertex, rd_program pixel, rd_layout layout) {
  note("set_programs %u %u layout %d", vertex.id, pixel.id, int(layout));
  return 1;
}
// The state, binding and draw calls from here to draw keep nothing but their line in calls, where
// enums appear as their integer values.
void set_blend(rd_blend blend) { note("set_blend %d", int(blend)); }
void set_depth(rd_depth depth) { note("set_depth %d", int(depth)); }
void set_scissor_test(int on) { note("set_scissor_test %d", on); }
void bind_vertices(rd_buffer s0, uint32_t stride0, rd_buffer s1, uint32_t stride1) {
  note("bind_vertices %u/%u %u/%u", s0.id, stride0, s1.id, stride1);
}
void bind_indices(rd_buffer indices) { note("bind_indices %u", indices.id); }
void bind_texture(rd_stage stage, uint32_t slot, rd_texture texture) {
  note("bind_texture %d %u %u", int(stage), slot, texture.id);
}
void bind_target_texture(rd_stage stage, uint32_t slot, rd_target target) {
  note("bind_target_texture %d %u %u", int(stage), slot, target.id);
}
void bind_sampler(rd_stage stage, uint32_t slot, rd_filter filter) {
  note("bind_sampler %d %u %d", int(stage), slot, int(filter));
}
void bind_constants(rd_stage stage, uint32_t slot, rd_buffer constants) {
  note("bind_constants %d %u %u", int(stage), slot, constants.id);
}
void set_viewport(float x, float y, float width, float height, float depth_min, float depth_max) {
  note("set_viewport %.1f %.1f %.1f %.1f %.1f %.1f", double(x), double(y), double(width), double(height),
       double(depth_min), double(depth_max));
}
void set_scissor(int x, int y, int width, int height) { note("set_scissor %d %d %d %d", x, y, width, height); }
void draw_indexed_instanced(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                            int32_t base_vertex, uint32_t first_instance) {
  note("draw_indexed_instanced %u %u %u %d %u", index_count, instance_count, first_index, base_vertex,
       first_instance);
}
void draw(uint32_t vertex_count, uint32_t first_vertex) { note("draw %u %u", vertex_count, first_vertex); }
int read_back(uint32_t* pixels, int width, int height) {
  note("read_back %dx%d", width, height);
  // Runs after the call is noted and before the lock is taken, so the hook may use with_fake
  // without hanging. It may also change back_pixels or read_back_result for this very call.
  if (g_fake->on_read_back) g_fake->on_read_back();
  std::lock_guard<std::mutex> hold(g_fake->lock);
  if (!g_fake->read_back_result) return 0;
  uint64_t count = uint64_t(width) * uint64_t(height);
  // Only an exact pixel count is copied: an 800x600 read needs 480000 entries, and any other
  // number gives zeros.
  if (g_fake->back_pixels.size() == count)
    std::copy(g_fake->back_pixels.begin(), g_fake->back_pixels.end(), pixels);
  else
    std::fill(pixels, pixels + count, 0u);
  return 1;
}
int wait_idle(uint32_t timeout_ms) {
  note("wait_idle %u", timeout_ms);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  // Answers at once, whatever the timeout.
  return g_fake->idle_result;
}
void present(int sync_interval) { note("present %d", sync_interval); }

// ---- staging uploads ----

int map_write(rd_buffer buffer, uint64_t offset, const uint8_t* source, uint64_t bytes, int discard) {
  note("map_write %u at %llu bytes %llu discard %d", buffer.id, (unsigned long long)offset,
       (unsigned long long)bytes, discard);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  if (!g_fake->map_result) return 0;
  // discard is only noted: bytes outside the written range keep their old values either way.
  store(g_fake->buffers, buffer.id, offset, source, bytes);
  return 1;
}

void copy_buffer(rd_buffer destination, uint64_t destination_offset, rd_buffer source, uint64_t source_offset,
                 uint64_t bytes) {
  note("copy_buffer %u at %llu from %u at %llu bytes %llu", destination.id,
       (unsigned long long)destination_offset, source.id, (unsigned long long)source_offset,
       (unsigned long long)bytes);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  // A copy, not a reference: when source and destination are the same buffer, store may resize the
  // vector it would be reading from.
  const std::vector<uint8_t> from = g_fake->buffers[source.id];
  // The source range is held against the bytes written so far; the destination range is checked by
  // store against its declared size.
  if (source_offset + bytes > from.size()) {
    ++g_fake->faults;
    return;
  }
  store(g_fake->buffers, destination.id, destination_offset, from.data() + source_offset, bytes);
}

// ---- queries ----

// Every query's kind and result by handle.
struct query_state {
  rd_query_kind kind;
  uint64_t value;
  int disjoint;
  // Set by end_query and not cleared by begin_query, so a query used again keeps its earlier
  // result until it is ended once more.
  int ended;
};
std::map<uint32_t, query_state> g_queries;

rd_query create_query(rd_query_kind kind) {
  uint32_t id;
  {
    std::lock_guard<std::mutex> hold(g_fake->lock);
    // Queries share the creation countdown with the other objects, so fail_creates can make them
    // fail too.
    id = new_object(0);
    if (id) g_queries[id] = query_state{kind, 0, 0, 0};
  }
  note("create_query %s -> %u", k_query_names[kind], id);
  return rd_query{id};
}

void release_query(rd_query query) {
  if (query.id == 0) return;
  note("release_query %u", query.id);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  g_queries.erase(query.id);
  g_sizes.erase(query.id);
}

void begin_query(rd_query query) { note("begin_query %u", query.id); }

void end_query(rd_query query) {
  note("end_query %u", query.id);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  auto q = g_queries.find(query.id);
  if (q == g_queries.end()) return;
  q->second.ended = 1;
  if (q->second.kind == k_rd_query_timestamp) {
    // The value is taken before the count moves on, so with the default settings the first two
    // timestamps ended read 0 and 1000.
    q->second.value = g_fake->ticks;
    g_fake->ticks += g_fake->tick_step;
  } else {
    // Frequency and flag are fixed when the query ends; changing them on the fake later does not
    // alter this result.
    q->second.value = g_fake->frequency;
    q->second.disjoint = g_fake->disjoint;
  }
}

int query_result(rd_query query, uint64_t* value, int* disjoint) {
  note("query_result %u", query.id);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  auto q = g_queries.find(query.id);
  // Until the query has ended and queries_ready is set, the answer is 0 and neither out value is
  // written.
  if (q == g_queries.end() || !q->second.ended || !g_fake->queries_ready) return 0;
  if (value) *value = q->second.value;
  if (disjoint) *disjoint = q->second.disjoint;
  return 1;
}

// Filled by position, so the order must follow the fields of render_device_ops. Swapping two
// functions of the same signature, such as begin_query and end_query, would still compile and
// misroute the calls.
const render_device_ops k_row = {
    "fake",
    back_buffer_size, resize_back_buffer, create_target,  release_target,   bind_target,
    clear_colour,     clear_depth,        copy_back_buffer, create_buffer,  release_buffer,
    write_buffer,     fill_dynamic,       read_buffer,    create_texture,   release_texture,
    write_texture,    read_texture,       create_program,     check_layout,       set_programs,
    set_blend,        set_depth,
    set_scissor_test, bind_vertices,      bind_indices,   bind_texture,     bind_target_texture,
    bind_sampler,     bind_constants,     set_viewport,   set_scissor,      draw_indexed_instanced,
    draw,             read_back,          wait_idle,      present,          map_write,
    copy_buffer,      create_query,       release_query,  begin_query,      end_query,
    query_result,
};

}  // namespace

int device_fake::count(const std::string& prefix) const { return int(matching(prefix).size()); }

// Takes no lock, nor does count, so go through with_fake while the render thread may be adding
// calls. The match is on plain text: "release_buffer 1" also finds "release_buffer 12", while
// "create_buffer vertex" finds just that kind.
std::vector<std::string> device_fake::matching(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

const render_device_ops* fresh_fake_device() {
  // Any reference from fake_device dies here, so no thread may still be using or waiting on the
  // old fake. The handle tables live outside the struct and are cleared as well, or the last
  // test's objects would count as live.
  delete g_fake;
  g_fake = new device_fake;
  g_sizes.clear();
  g_queries.clear();
  g_programs.clear();
  g_constant_buffers.clear();
  g_texture_shapes.clear();
  g_next_id = 1;
  return &k_row;
}

device_fake& fake_device() { return *g_fake; }

void fake_draw_frame(const pk_picture* picture) {
  // A unique_lock because the wait below must release it. The line is pushed directly, as note
  // would lock a second time.
  std::unique_lock<std::mutex> hold(g_fake->lock);
  uint32_t first = picture->canvas && picture->layer_pixels ? picture->canvas[0] : 0;
  g_fake->pictures.push_back(device_fake::drawn{picture->number, picture->new_picture, picture->shot,
                                                picture->build ? 1 : 0, picture->direct, first});
  g_fake->calls.push_back(text("draw_frame field %llu new %d shot %d 3d %d direct %d",
                               (unsigned long long)picture->number, picture->new_picture, picture->shot,
                               picture->build ? 1 : 0, picture->direct));
  g_fake->changed.notify_all();
  if (!g_fake->hold_draws) return;
  // The notify above happens with the lock held, so a woken test can look only once the wait
  // releases it, and by then this count is already raised.
  ++g_fake->draws_waiting;
  g_fake->changed.wait(hold, [] { return !g_fake->hold_draws; });
  --g_fake->draws_waiting;
}

void fake_device_thread(int on) {
  std::lock_guard<std::mutex> hold(g_fake->lock);
  std::thread::id self = std::this_thread::get_id();
  g_fake->hand_overs.emplace_back(on, self);
  // Giving up clears the owner only if the caller still holds the device. If thread B takes it
  // before thread A gives it up, B stays the owner.
  if (on)
    g_fake->owner = self;
  else if (g_fake->owner == self)
    g_fake->owner = std::thread::id();
  g_fake->changed.notify_all();
}

int fake_live_objects() {
  std::lock_guard<std::mutex> hold(g_fake->lock);
  return int(g_sizes.size());
}

void release_draws() {
  std::lock_guard<std::mutex> hold(g_fake->lock);
  // Changed under the lock so that a draw cannot miss the wake-up between testing the flag and
  // going to sleep. It stays 0 until a test sets it again.
  g_fake->hold_draws = 0;
  g_fake->changed.notify_all();
}

}  // namespace kt_test
