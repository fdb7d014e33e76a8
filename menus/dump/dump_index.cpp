// The asset dump's folders and index files.
#include "menus/dump/dump_index.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "menus/dump/dump_seen.h"
#include "runtime/core/log.h"

// Sets up the dump's folders and reads back the CSV indexes an earlier run left. dump_index_lines
// does the reading and hands each line to a callback; dump_index_load_seen uses it to fill a seen
// set and to count the lines that would not parse, which dump_index_report then logs. The line
// parsers touch no files, and both the loader and the tile parser rest on dump_index_hash.
int dump_make_folders() {
  int all = 1;
  for (const char* folder : k_dump_folders) {
    // mkdir makes one level at a time, so this relies on k_dump_folders naming each parent before
    // its children. After a failure the loop still goes on to the rest.
    if (::mkdir(folder, 0777) == 0 || errno == EEXIST) continue;
    kt_log_write("[asset dump] the folder %s cannot be made: %s\n", folder, std::strerror(errno));
    all = 0;
  }
  return all;
}

void dump_index_header(const char* path, const char* header) {
  struct stat st;
  // An existing file is left alone, so a header never lands among the items.
  if (::stat(path, &st) == 0) return;
  std::FILE* f = std::fopen(path, "ab");
  if (!f) return;
  std::fputs(header, f);
  std::fclose(f);
}

// ---- reading ----------------------------------------------------------------------------

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The header and empty lines are no items.
bool is_item(std::string_view line, const char* header) {
  if (line.empty() || line == "\r") return false;
  std::string_view head(header);
  if (!head.empty() && head.back() == '\n') head.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line != head;
}

// A number of the field at the start of text, up to the next comma (or the
// end), in base; the text moves past the comma.
template <class T>
bool field(std::string_view* text, T* value, int base = 10) {
  const size_t end = text->find(',');
  const std::string_view digits = text->substr(0, end);
  if (digits.empty()) return false;
  const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *value, base);
  // The number must fill the whole field: 12x stops short of the end and is refused, as is a value
  // too large for T.
  if (error != std::errc() || at != digits.data() + digits.size()) return false;
  text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
  return true;
}

}  // namespace

bool dump_index_hash(std::string_view line, uint64_t* hash) {
  if (line.size() < 17 || line[16] != ',') return false;
  // from_chars would stop quietly at the first character that is no digit, so all 16 are checked
  // first. 16 hexadecimal digits fill 64 bits exactly and cannot overflow.
  for (int i = 0; i < 16; i++)
    if (!is_hex(line[size_t(i)])) return false;
  return std::from_chars(line.data(), line.data() + 16, *hash, 16).ec == std::errc();
}

int dump_index_lines(const char* path, void (*take)(void* user, std::string_view line), void* user) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  char* buffer = nullptr;
  size_t room = 0;
  ssize_t n;
  bool open_end = false;
  while ((n = ::getline(&buffer, &room, f)) > 0) {
    // The view points into getline's buffer, which the next turn reuses, so take must copy what it
    // wants to keep.
    std::string_view line(buffer, size_t(n));
    open_end = line.back() != '\n';
    if (!open_end) line.remove_suffix(1);
    take(user, line);
  }
  std::free(buffer);
  std::fclose(f);
  return open_end ? 1 : 0;
}

dump_index_count dump_index_load_seen(const char* path, const char* header, dump_seen_set* set) {
  // A lambda that captures nothing converts to the plain function pointer dump_index_lines wants;
  // its state travels through user in this struct.
  struct loading {
    const char* header;
    dump_seen_set* set;
    dump_index_count count;
  } l{header, set, {}};
  const int read = dump_index_lines(
      path,
      [](void* user, std::string_view line) {
        loading& l = *static_cast<loading*>(user);
        if (!is_item(line, l.header)) return;
        l.count.lines++;
        uint64_t hash = 0;
        if (dump_index_hash(line, &hash)) {
          l.set->insert(hash);
        } else {
          l.count.unreadable++;
        }
      },
      &l);
  if (read == 1) {
    if (std::FILE* f = std::fopen(path, "ab")) {
      std::fputc('\n', f);
      std::fclose(f);
    }
  }
  return l.count;
}

void dump_index_report(const char* path, const dump_index_count& count) {
  if (count.unreadable == 0) return;
  kt_log_write("[asset dump] %s: %zu of its %zu lines cannot be read and were ignored; the file is kept as it "
               "is\n",
               path, count.unreadable, count.lines);
}

// ---- the tile index ------------------------------------------------------------------------

bool dump_tile_line_parse(std::string_view line, dump_tile_line* out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  dump_tile_line l{};
  if (!dump_index_hash(line, &l.tile_hash)) return false;
  // Each hash takes 17 characters, 16 digits and a comma, so the palette hash starts at 17 and the
  // depth at 34.
  std::string_view rest = line.substr(17);
  if (rest.size() < 17 || !dump_index_hash(rest, &l.palette_hash)) return false;
  rest.remove_prefix(17);
  if (!field(&rest, &l.depth) || !field(&rest, &l.tile_no) || !field(&rest, &l.palette_index) ||
      !field(&rest, &l.layer) || !field(&rest, &l.field))
    return false;
  const size_t comma = rest.find(',');
  if (comma == 0 || comma == std::string_view::npos || comma > 127) return false;
  l.sheet_file.assign(rest.substr(0, comma));
  rest.remove_prefix(comma + 1);
  if (!field(&rest, &l.chunk) || !field(&rest, &l.cell) || !rest.empty()) return false;
  if (l.depth != 4 && l.depth != 8) return false;
  // from_chars takes a minus sign for the signed fields, hence the tests below 0. *out is written
  // only after these checks, so a refused line leaves it untouched.
  if (l.chunk < 0 || l.chunk >= k_dump_sheet_limit || l.cell < 0 || l.cell >= k_dump_sheet_cells) return false;
  *out = std::move(l);
  return true;
}
