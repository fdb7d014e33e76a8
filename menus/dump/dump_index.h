// The asset dump's folders and index files. Each kind keeps a CSV index in
// its folder, a header line and then one line a saved item, appended; the
// index files are what a later run rebuilds its state from (the seen sets,
// the tile groups' next free cells), so reading them is bounded: a line
// this reader cannot take is ignored, counted and reported, and the file is
// never rewritten. The line parsers are pure functions over text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class dump_seen_set;

// ---- folders and files ----------------------------------------------------------------

inline constexpr const char* k_dump_folders[] = {"dump", "dump/textures", "dump/tiles", "dump/tiles/_state",
                                                 "dump/layers"};
inline constexpr const char k_dump_tex_folder[] = "dump/textures/";
inline constexpr const char k_dump_tile_folder[] = "dump/tiles/";
inline constexpr const char k_dump_state_folder[] = "dump/tiles/_state/";
inline constexpr const char k_dump_layer_folder[] = "dump/layers/";
inline constexpr const char k_dump_tex_index[] = "dump/textures/index.csv";
inline constexpr const char k_dump_tile_index[] = "dump/tiles/index.csv";
inline constexpr const char k_dump_layer_index[] = "dump/layers/index.csv";

inline constexpr const char k_dump_tex_header[] = "hash,fmt,w,h,sheet_x,sheet_y,first_field,file,alpha_flag\n";
inline constexpr const char k_dump_tile_header[] =
    "tilehash,palhash,depth,tile_no,palette_index,layer,first_field,sheet_file,chunk,cell\n";
inline constexpr const char k_dump_layer_header[] = "hash,layer,field,file\n";

// Makes the five folders (those there are used as they are): 1 when all of
// them stand, else 0 with a line saying which could not be made.
int dump_make_folders();
// Makes the index file with its header line when it does not exist.
void dump_index_header(const char* path, const char* header);

// ---- reading ----------------------------------------------------------------------------

// The hash a line opens with: exactly 16 hexadecimal digits and a comma.
[[nodiscard]] bool dump_index_hash(std::string_view line, uint64_t* hash);

// Calls take(user, line) for each line of the file, its end of line
// removed, at any length; a last line without its end of line is given as
// well. -1 when the file cannot be opened, 1 when its last line has no end
// of line, else 0.
int dump_index_lines(const char* path, void (*take)(void* user, std::string_view line), void* user);

// What reading an index found: its lines besides the header and empty
// ones, and how many of them could not be taken.
struct dump_index_count {
  size_t lines = 0;
  size_t unreadable = 0;
};
// Adds the hash of every line that opens with one to the set (a missing
// file is an empty index). A file whose last line has no end of line gets
// one, so that the next line appended stands on a line of its own.
dump_index_count dump_index_load_seen(const char* path, const char* header, dump_seen_set* set);
// The line saying that an index held lines that were ignored, when it did.
void dump_index_report(const char* path, const dump_index_count& count);

// ---- the tile index ------------------------------------------------------------------------

// Sheets a palette group can hold, and cells a sheet.
constexpr int k_dump_sheet_limit = 4096;
constexpr int k_dump_sheet_cells = 256;

struct dump_tile_line {
  uint64_t tile_hash;
  uint64_t palette_hash;
  int depth;  // 4 or 8
  uint32_t tile_no;
  uint32_t palette_index;
  int layer;
  uint64_t field;
  std::string sheet_file;  // 1 to 127 characters, no comma
  int chunk;               // the sheet: 0 to 4,095
  int cell;                // 0 to 255
};
// All ten fields of a line, each in its range; false for anything else.
[[nodiscard]] bool dump_tile_line_parse(std::string_view line, dump_tile_line* out);
// The group's next free cell that the line calls for: the one after its own.
constexpr uint32_t dump_tile_line_next_cell(const dump_tile_line& l) {
  return uint32_t(k_dump_sheet_cells) * uint32_t(l.chunk) + uint32_t(l.cell) + 1u;
}
