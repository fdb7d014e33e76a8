// Save states: the slot files and the hand-over of the host's save and load
// requests at the points where the guest's state is whole.
//
// A slot file is a 16-byte header and the sections of the table in use
// (savestate.h) in its order: the body blocks, an extension tagged "EXT1",
// then the tail's sections. With the program's table (program/) these are
// the boards' and the runtime's blocks, the sound board's tail and the
// drive board's section.
//
// The header's version says what the file holds. A file of version 5 holds
// every section of the table: one that ends before a section, or inside
// one, was cut short and is refused with that section's name. Version 4
// named no sections, so its files may end after the boundary pc (no JTAG
// blocks), after the JTAG blocks (no extension), or before the sound
// board's tail or the drive board's section, and what they lack keeps its
// current state. Every load is preceded by a check pass over the same open
// file, which reads and validates everything and changes nothing, so a
// damaged or cut file leaves the machine as it was.
#include "runtime/startup/savestate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "os/os_file.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/input.h"
#include "runtime/devices/jtag.h"
#include "runtime/ppc/ppc.h"

#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/devices/device.h"
#include "runtime/ppc/func_table.h"
#include "runtime/startup/boards.h"
#include "runtime/startup/kaltorrecomp.h"

namespace {

uint32_t g_jump_req;  // a guest pc the host asked the game to continue at

}  // namespace

void kt_state_request_jump(uint32_t pc) { g_jump_req = pc; }

// ---- slot files -------------------------------------------------------------------------------

namespace {

constexpr uint8_t k_magic[4] = {'K', 'T', '3', 'S'};
// Files of k_version hold every section; files from k_version_oldest up to
// it may end at the boundaries their table allows.
constexpr uint32_t k_version = 5;
constexpr uint32_t k_version_every_section = 5;
constexpr uint32_t k_version_oldest = 4;
constexpr size_t k_header_size = 16;
constexpr uint8_t k_ext_tag[4] = {'E', 'X', 'T', '1'};
constexpr const char* k_default_stem = "kaltorrecomp";
constexpr size_t k_path_max = 4096;
constexpr size_t k_coded_buffer = 1 << 16;

// Header flags.
constexpr uint32_t k_flag_resume = 1;  // taken at a boundary or a native point
constexpr uint32_t k_flag_native = 2;  // taken at a native point

// What each kind of point writes in the header.
constexpr uint32_t k_flags_boundary = k_flag_resume;
constexpr uint32_t k_flags_native_point = k_flag_resume | k_flag_native;
constexpr uint32_t k_flags_safepoint = 0;

constexpr int32_t k_no_request = -1;

int32_t g_want_save = k_no_request;
int32_t g_want_load = k_no_request;
int32_t g_loaded;        // a state was loaded at the point now taking requests
uint32_t g_save_flags;   // the header flags of the save in progress
uint32_t g_boundary_pc;  // the pc of the point where the save or load takes place
char g_refused[256];     // why the last load was refused, shown instead of the generic text

void put_le32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; i++) b[i] = uint8_t(v >> (8 * i));
}

uint32_t get_le32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t safepoint_word() { return kt_safepoint_pc < 0 ? 0xFFFFFFFFu : uint32_t(kt_safepoint_pc); }

bool slot_path(int slot, char* out, size_t size) {
  const char* stem = kaltorrecomp_config()->state_stem;
  if (stem == nullptr || *stem == '\0') stem = k_default_stem;
  int n = std::snprintf(out, size, "%s.%d.kts", stem, slot);
  return n > 0 && size_t(n) < size;
}

// Opens a slot file for reading. Only a regular file counts: opening a pipe
// for reading would wait for a writer.
FILE* open_slot(int slot) {
  char path[k_path_max];
  if (slot < 0 || !slot_path(slot, path, sizeof path)) return nullptr;
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) ::close(fd);
  return f;
}

bool write_header(FILE* f, uint32_t flags) {
  uint8_t h[k_header_size];
  std::memcpy(h, k_magic, 4);
  put_le32(h + 4, k_version);
  put_le32(h + 8, safepoint_word());
  put_le32(h + 12, flags);
  return std::fwrite(h, 1, sizeof h, f) == sizeof h;
}

struct file_header {
  uint32_t version;
  uint32_t flags;
};

// False for a file of another format, safe point or a version this build
// cannot read.
bool read_header(FILE* f, file_header* out) {
  uint8_t h[k_header_size];
  if (std::fread(h, 1, sizeof h, f) != sizeof h) return false;
  uint32_t version = get_le32(h + 4);
  if (std::memcmp(h, k_magic, 4) != 0 || version < k_version_oldest || version > k_version ||
      get_le32(h + 8) != safepoint_word()) {
    return false;
  }
  out->version = version;
  out->flags = get_le32(h + 12);
  return true;
}

// A 32-bit value as a 4-byte little-endian block; a check pass leaves it.
void io_word(kt_state_stream* s, uint32_t* value) {
  uint8_t b[4];
  put_le32(b, *value);
  kt_state_io(s, b, 4);
  if (s->mode == kt_state_load && kt_state_ok(s)) *value = get_le32(b);
}

// Reads a block into local bytes in a check pass too, for values the pass
// itself has to judge.
void read_local(kt_state_stream* s, void* data, uint32_t size) {
  kt_state_stream local = *s;
  local.mode = kt_state_load;
  kt_state_io(&local, data, size);
  if (!kt_state_ok(&local)) kt_state_fail(s);
}

bool reading(const kt_state_stream* s) { return s->mode != kt_state_save; }

// The table of sections in use: the runtime's own until the program
// installs its table.
const kt_state_sections* g_sections = &k_state_sections_runtime;

// What a read expects of the file's end.
enum file_end {
  k_end_at_last_section,  // every section is there: an earlier end is a cut
  k_end_where_allowed,    // an older file: it may end before a "may end" row
};

// A file that holds every section ended where the row's bytes should be:
// the row is the first section missing, and its name is the reason.
void refuse_cut(kt_state_stream* s, const kt_state_section& row) {
  kt_state_refuse(s, "[state] the file ends before its %s section is complete\n", row.tag);
}

// A row of a file that holds every section, judged by the file's
// end-of-file mark. A row that looked for its bytes at the file's end,
// failed or not (some rows take the end for an older file's), and a row
// that failed on reaching the end without a reason of its own, were cut
// short. A row that holds nothing in this configuration (a board that is
// not fitted) never touches the file, and the next row is judged in its
// place; so is a row that found the end after its own blocks.
void walk_row_whole(kt_state_stream* s, const kt_state_section& row) {
  const bool ended_before = kt_state_at_end(s);
  std::clearerr(s->file);
  row.state(s);
  if (!std::feof(s->file)) return;
  if (ended_before || (!kt_state_ok(s) && kt_state_refusal()[0] == '\0')) refuse_cut(s, row);
}

// One part of the table. A row that an older file may lack ends the part
// when the file ends before it; a row that needs every block before it
// whole is skipped once one failed. A file that holds every section is
// read no further once a row failed.
void walk(kt_state_stream* s, const kt_state_rows& part, file_end end) {
  for (int i = 0; i < part.count; i++) {
    const kt_state_section& row = part.rows[i];
    if (row.kind == k_section_after_ok && !kt_state_ok(s)) continue;
    if (end == k_end_at_last_section && reading(s)) {
      if (!kt_state_ok(s)) return;
      walk_row_whole(s, row);
      continue;
    }
    if (row.kind == k_section_may_end && reading(s) && kt_state_at_end(s)) {
      if (s->mode == kt_state_load && row.absent) row.absent();
      return;
    }
    row.state(s);
  }
}

void walk_file(kt_state_stream* s, file_end end) {
  walk(s, g_sections->body, end);
  walk(s, g_sections->extension, end);
  walk(s, g_sections->tail, end);
}

// One pass over a slot file positioned at its start: 1 when every block
// succeeded. A file taken mid-routine is refused with its own reason.
int file_pass(FILE* f, int slot, kt_state_mode mode) {
  g_sections->quiesce();
  file_end end = k_end_at_last_section;
  if (mode == kt_state_save) {
    if (!write_header(f, g_save_flags)) return 0;
  } else {
    file_header header{};
    if (!read_header(f, &header)) return 0;
    uint32_t flags = header.flags;
    if (header.version < k_version_every_section) end = k_end_where_allowed;
    if (!(flags & k_flag_resume)) {
      std::snprintf(g_refused, sizeof g_refused,
                    "state %d was taken mid-routine by a lifted build: this build can only resume "
                    "states taken at the top of the frame loop or the test menu",
                    slot);
      return 0;
    }
    if (mode == kt_state_load) {
      kt_state_skip_turn = flags & k_flag_native ? 1 : 0;
      g_sections->load_begins();
    }
  }
  kt_state_stream s{f, mode, 1};
  walk_file(&s, end);
  return kt_state_ok(&s);
}

// The coded file in memory. Its buffer is kept from save to save, so a save
// writes into pages the last one already touched instead of growing a new
// buffer (each growth a copy, each new page a fault).
struct coded_file {
  char* bytes;
  size_t size;
  size_t capacity;
};
coded_file g_coded;

ssize_t coded_write(void* cookie, const char* data, size_t n) {
  coded_file* c = static_cast<coded_file*>(cookie);
  if (n > c->capacity - c->size) {
    size_t capacity = std::max(c->size + n, 2 * c->capacity);
    char* grown = static_cast<char*>(std::realloc(c->bytes, capacity));
    if (grown == nullptr) return -1;  // the stream fails, and the save with it
    c->bytes = grown;
    c->capacity = capacity;
  }
  std::memcpy(c->bytes + c->size, data, n);
  c->size += n;
  return ssize_t(n);
}

// The whole file is coded in memory, then replaced in one step: a failed
// save leaves the old slot file as it was.
int save_slot(int slot) {
  char path[k_path_max];
  if (slot < 0 || !slot_path(slot, path, sizeof path)) return 0;
  g_coded.size = 0;
  FILE* f = ::fopencookie(&g_coded, "w", cookie_io_functions_t{nullptr, coded_write, nullptr, nullptr});
  if (f == nullptr) return 0;
  // Blocks are coded in small records around long literals; a large buffer
  // gathers the small ones, and the long ones pass straight through.
  std::setvbuf(f, nullptr, _IOFBF, k_coded_buffer);
  int ok = file_pass(f, slot, kt_state_save);
  if (std::fclose(f) != 0) ok = 0;
  if (ok) {
    int error = os_file_replace(path, g_coded.bytes, g_coded.size);
    if (error != 0)
      kt_log_write("[state] %s could not be written: %s\n", path, std::strerror(error));
    ok = error == 0;
  }
  return ok;
}

enum load_result { k_load_refused, k_load_partial, k_load_done };

void (*g_load_listeners[k_state_load_listeners])();
int g_load_listener_count;

// What every completed load tells the layers that keep state of their own:
// the sections' after-load steps in the table's order, then the listeners.
void rows_loaded(const kt_state_rows& part) {
  for (int i = 0; i < part.count; i++) {
    if (part.rows[i].loaded) part.rows[i].loaded();
  }
}

void state_loaded() {
  rows_loaded(g_sections->body);
  rows_loaded(g_sections->extension);
  rows_loaded(g_sections->tail);
  for (int i = 0; i < g_load_listener_count; i++) g_load_listeners[i]();
}

// The check pass and the load pass read the same open file, so a file
// replaced in between cannot slip past the check.
load_result load_slot(int slot) {
  g_refused[0] = '\0';
  kt_state_refusal_forget();
  FILE* f = open_slot(slot);
  if (f == nullptr) return k_load_refused;
  load_result result = k_load_refused;
  if (file_pass(f, slot, kt_state_check)) {
    std::rewind(f);
    result = file_pass(f, slot, kt_state_load) ? k_load_done : k_load_partial;
  } else if (g_refused[0] == '\0' && kt_state_refusal()[0] != '\0') {
    // A section refused the file for a reason of its own: the status line
    // names it.
    std::snprintf(g_refused, sizeof g_refused, "state %d refused: %s", slot, kt_state_refusal());
  }
  std::fclose(f);
  if (result == k_load_done) state_loaded();
  return result;
}

// A save or load outcome, or a refused request: the status line and a log
// line.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kt_host()->set_status(text);
  kt_log_write("[state] %s (field %llu)\n", text, (unsigned long long)kaltorrecomp_frame_count());
}

// The waiting save, then the waiting load; 1 when a state was loaded.
int take_requests(uint32_t flags) {
  int loaded = 0;
  if (g_want_save != k_no_request) {
    int slot = g_want_save;
    g_want_save = k_no_request;
    g_save_flags = flags;
    int saved = save_slot(slot);
    g_save_flags = 0;
    if (saved) {
      report("saved state %d", slot);
    } else {
      report("could not save state %d", slot);
    }
  }
  if (g_want_load != k_no_request) {
    int slot = g_want_load;
    g_want_load = k_no_request;
    switch (load_slot(slot)) {
      case k_load_done:
        loaded = 1;
        report("loaded state %d", slot);
        break;
      case k_load_partial: report("state %d failed part way through loading", slot); break;
      case k_load_refused:
        if (g_refused[0] != '\0') {
          report("%s", g_refused);
        } else {
          report("state %d is damaged or from another build", slot);
        }
        break;
    }
  }
  kt_state_waiting = 0;
  return loaded;
}

// The refusals a save and a load share; true when the request is refused.
bool request_refused(int slot) {
  if (kt_safepoint_pc < 0 && !kt_state_boundary_seen) {
    report("save states: this game has no safe point");
    return true;
  }
  if (kt_boards()->netplay_active()) {
    report("save states are off during netplay");
    return true;
  }
  // A load would move this machine's game to another moment while the
  // other machines of the ring go on from where they are.
  if (kt_boards()->link_board_fitted()) {
    report("save states are off while a comm board is fitted");
    return true;
  }
  if (slot < 0) {
    report("there is no slot %d", slot);
    return true;
  }
  return false;
}

}  // namespace

void kt_state_request_save(int slot) {
  if (request_refused(slot)) return;
  g_want_save = slot;
  kt_state_waiting = 1;
}

void kt_state_request_load(int slot) {
  if (request_refused(slot)) return;
  if (!kt_state_exists(slot)) {
    report("slot %d is empty", slot);
    return;
  }
  g_want_load = slot;
  kt_state_waiting = 1;
}

int kt_state_exists(int slot) {
  FILE* f = open_slot(slot);
  if (f == nullptr) return 0;
  std::fclose(f);
  return 1;
}

// ---- the points -------------------------------------------------------------------------------

namespace {

uint32_t take_at_boundary(uint32_t pc) {
  g_boundary_pc = pc;
  if (!take_requests(k_flags_boundary)) return pc;
  g_loaded = 1;
  return g_boundary_pc;
}

// The run loop hands its boundaries over from before main on.
const bool g_boundary_set = (kt_state_set_boundary(take_at_boundary), true);

}  // namespace

// A host jump comes first. Requests are taken only by the outermost run: a
// nested run's frames would be lost under a loaded state.
uint32_t kt_state_native_point(uint32_t pc) {
  if (g_jump_req) {
    uint32_t jump = g_jump_req;
    g_jump_req = 0;
    if (kt_run_depth_get() != 1) {
      kt_log_write(
          "[kaltorrecomp] f%llu the host's jump to %08X asked at run depth %d (taken; unwound at "
          "its "
          "entry)\n",
          static_cast<unsigned long long>(kaltorrecomp_frame_count()), jump, kt_run_depth_get());
    }
    return jump;
  }
  // The game's loops run as one routine step that does not end, so the run
  // loop may never reach a boundary; a native point of the outermost run is
  // itself a point where requests are taken, and saves are offered from
  // then on.
  if (kt_run_depth_get() == 1) kt_state_boundary_seen = 1;
  if (kt_run_depth_get() == 1 && kt_state_waiting) {
    g_boundary_pc = pc;
    g_loaded = take_requests(k_flags_native_point);
    if (g_loaded) {
      if (g_boundary_pc != pc) return g_boundary_pc;
      // Taken at this very native point: the loop goes on from here. Taken
      // at a boundary on this loop's pc: the loop starts again there.
      if (!kt_state_skip_turn) return pc;
      kt_state_skip_turn = 0;
      return 0;
    }
  }
  kt_state_skip_turn = 0;
  return 0;
}

void kt_safepoint_edge(int64_t loop) {
  kt_loop_edge();
  if (kt_safepoint_pc == loop) kt_safepoint();
}

void kt_safepoint() {
  if (kt_state_waiting) take_requests(k_flags_safepoint);
}

// ---- memory snapshots -------------------------------------------------------------------------

namespace {

// An unnamed temporary file: made by mkstemp in the temporary folder and
// unlinked at once, so nothing is left behind.
FILE* temp_file() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  char path[k_path_max];
  int n = std::snprintf(path, sizeof path, "%s/kaltorrecomp-state-XXXXXX", folder);
  if (n <= 0 || size_t(n) >= sizeof path) return nullptr;
  int fd = ::mkostemp(path, O_CLOEXEC);
  if (fd < 0) return nullptr;
  ::unlink(path);
  FILE* f = ::fdopen(fd, "w+b");
  if (f == nullptr) ::close(fd);
  return f;
}

// A snapshot is this run's own, with no header to say what it holds: it
// reads as the runtime has always read the body.
int body_pass(FILE* f, kt_state_mode mode) {
  g_sections->quiesce();
  std::rewind(f);
  kt_state_stream s{f, mode, 1};
  walk(&s, g_sections->body, k_end_where_allowed);
  return kt_state_ok(&s);
}

}  // namespace

uint8_t* kt_state_mem_save(uint32_t* out_size) {
  if (out_size) *out_size = 0;
  FILE* f = temp_file();
  if (f == nullptr) return nullptr;
  uint8_t* bytes = nullptr;
  long size = body_pass(f, kt_state_save) && std::fflush(f) == 0 ? std::ftell(f) : -1;
  if (size > 0 && uint64_t(size) <= UINT32_MAX) {
    bytes = static_cast<uint8_t*>(std::malloc(size_t(size)));
    std::rewind(f);
    if (bytes && std::fread(bytes, 1, size_t(size), f) != size_t(size)) {
      std::free(bytes);
      bytes = nullptr;
    }
  }
  std::fclose(f);
  if (bytes && out_size) *out_size = uint32_t(size);
  return bytes;
}

int kt_state_mem_load(const uint8_t* bytes, uint32_t size) {
  if (bytes == nullptr || size == 0) return 0;
  FILE* f = temp_file();
  if (f == nullptr) return 0;
  int ok = std::fwrite(bytes, 1, size, f) == size && std::fflush(f) == 0;
  ok = ok && body_pass(f, kt_state_check) && body_pass(f, kt_state_load);
  std::fclose(f);
  if (ok) state_loaded();
  return ok;
}

// ---- the runtime's own sections ---------------------------------------------------------------

void kt_state_boundary_pc(kt_state_stream* s) { io_word(s, &g_boundary_pc); }

void kt_state_extension_tag(kt_state_stream* s) {
  uint8_t tag[4];
  std::memcpy(tag, k_ext_tag, sizeof tag);
  if (reading(s)) {
    read_local(s, tag, sizeof tag);
    if (kt_state_ok(s) && std::memcmp(tag, k_ext_tag, sizeof tag) != 0) {
      kt_log_write("[state] the block after the JTAG chain is not the extension's tag\n");
      kt_state_fail(s);
    }
  } else {
    kt_state_io(s, tag, sizeof tag);
  }
}

void kt_state_cycles(kt_state_stream* s) { io_word(s, &kt_cyc); }

void kt_state_loops(kt_state_stream* s) { io_word(s, &kt_loop_n); }

void kt_state_input(kt_state_stream* s) { (void)input_state(s); }  // its outcome is the stream's

void kt_state_interrupts(kt_state_stream* s) { kt_state_devices(s, kt_part_interrupts); }

void kt_state_scsi(kt_state_stream* s) { kt_state_devices(s, kt_part_scsi); }

void kt_state_jtag(kt_state_stream* s) { kt_state_devices(s, kt_part_jtag); }

constinit const kt_state_section k_state_row_ppc = {"ppc", k_section_always, ppc_state, nullptr, nullptr};
constinit const kt_state_section k_state_row_runtime = {"kaltorrecomp_state", k_section_always, kaltorrecomp_state,
                                                        nullptr, nullptr};
constinit const kt_state_section k_state_row_bus = {"bus_state", k_section_always, bus_state, nullptr, nullptr};
constinit const kt_state_section k_state_row_interrupts = {"interrupts", k_section_always, kt_state_interrupts,
                                                           nullptr, nullptr};
constinit const kt_state_section k_state_row_scsi = {"scsi", k_section_always, kt_state_scsi, nullptr, nullptr};
constinit const kt_state_section k_state_row_input = {"input", k_section_always, kt_state_input, nullptr, nullptr};
constinit const kt_state_section k_state_row_boundary_pc = {"boundary pc", k_section_always, kt_state_boundary_pc,
                                                            nullptr, nullptr};
constinit const kt_state_section k_state_row_jtag = {"jtag", k_section_may_end, kt_state_jtag, jtag_state_absent,
                                                     nullptr};
constinit const kt_state_section k_state_row_extension_tag = {"EXT1", k_section_may_end, kt_state_extension_tag,
                                                              nullptr, nullptr};
constinit const kt_state_section k_state_row_cycles = {"kt_cyc", k_section_always, kt_state_cycles, nullptr, nullptr};
constinit const kt_state_section k_state_row_loops = {"kt_loop_n", k_section_always, kt_state_loops, nullptr,
                                                      nullptr};
constinit const kt_state_section k_state_row_bus_ext = {"bus_state_ext", k_section_always, bus_state_ext, nullptr,
                                                        nullptr};

namespace {

void runtime_quiesce() {}
void runtime_load_begins() {}

const kt_state_section k_runtime_body[] = {
    k_state_row_ppc,        k_state_row_runtime, k_state_row_bus,         k_state_row_interrupts,
    k_state_row_scsi,       k_state_row_input,   k_state_row_boundary_pc, k_state_row_jtag,
};

const kt_state_section k_runtime_extension[] = {
    k_state_row_extension_tag,
    k_state_row_cycles,
    k_state_row_loops,
    k_state_row_bus_ext,
};

}  // namespace

const kt_state_sections k_state_sections_runtime = {
    .body = {k_runtime_body, int(std::size(k_runtime_body))},
    .extension = {k_runtime_extension, int(std::size(k_runtime_extension))},
    .tail = {nullptr, 0},
    .quiesce = runtime_quiesce,
    .load_begins = runtime_load_begins,
};

const kt_state_sections* kt_state_sections_install(const kt_state_sections* sections) {
  const kt_state_sections* replaced = g_sections;
  g_sections = sections ? sections : &k_state_sections_runtime;
  return replaced;
}

int kt_state_on_loaded(void (*listener)()) {
  if (listener == nullptr || g_load_listener_count >= k_state_load_listeners) return 0;
  g_load_listeners[g_load_listener_count++] = listener;
  return 1;
}

void kt_state_reset() {
  kt_state_points_reset();
  g_jump_req = 0;
  g_want_save = k_no_request;
  g_want_load = k_no_request;
  g_loaded = 0;
  g_save_flags = 0;
  g_boundary_pc = 0;
  g_refused[0] = '\0';
}
