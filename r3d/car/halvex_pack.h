// The imported car's pack: its byte format, the reader that checks a pack
// before anything of it is used, and the builder that makes one from the
// sibling game's ROM set. The builder reads that set through a zip reader
// record that start-up lends (this layer cannot see the ROM-set module) and
// verifies every chip it uses by name, size and CRC-32 against a chip
// table that only the original set can supply.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

// ---- the zip reader -----------------------------------------------------------------------

// (user, bytes, count): one chunk of a member; non-zero to go on.
using kaltorrecomp_halvex_chunk_fn = int (*)(void* user, const uint8_t* bytes, uint32_t count);
// open: a handle, or null when the file is not a readable zip; stream: 1
// when the member was read to its end, 0 when it is absent or the sink
// stopped (chunks of at most 64 KB); close releases the handle.
struct kaltorrecomp_halvex_zip_ops {
  void* (*open)(const char* path);
  int (*stream)(void* handle, const char* member, kaltorrecomp_halvex_chunk_fn sink, void* user);
  void (*close)(void* handle);
};

// ---- the chip table ---------------------------------------------------------------------------

constexpr int k_hlx_group_chips = 4;  // each CROM group
constexpr int k_hlx_vrom_chips = 16;
constexpr uint32_t k_hlx_chip_bytes = 0x400000;

// One chip of the sibling set: its member name in the zip and its CRC-32.
struct halvex_chip {
  const char* name;
  uint32_t crc;
};
// The three groups' chips in interleave order. A row without a name means
// the table is not filled in.
struct halvex_chip_table {
  halvex_chip crom1[k_hlx_group_chips];
  halvex_chip crom3[k_hlx_group_chips];
  halvex_chip vromc[k_hlx_vrom_chips];
};
// This build's table (r3d/car/halvex_tables.cpp).
extern const halvex_chip_table halvex_std_chips;
// 1 when every row of the table has a name.
[[nodiscard]] int halvex_chips_filled(const halvex_chip_table* table);
// The table builds use: this build's, or a test's (null restores this
// build's).
const halvex_chip_table* halvex_chips();
void halvex_set_chips(const halvex_chip_table* table);

// ---- the format -------------------------------------------------------------------------------
// Little-endian throughout (this host's order: the records are copied in
// and out whole). A 32-byte header; the parts, each a 36-byte header and
// its words; the textures, each a 12-byte header and its 16-bit texels,
// row by row.

inline constexpr char k_hlx_magic[8] = {'V', 'O', 'R', 'N', 'H', 'L', 'X', '1'};
constexpr uint32_t k_hlx_version = 1;
constexpr uint32_t k_hlx_name_bytes = 24;
constexpr uint32_t k_hlx_max_parts = 16;

struct kaltorrecomp_halvex_pack_t {
  char magic[8];
  uint32_t version;
  uint32_t part_count;
  uint32_t texture_count;
  uint32_t total_words;  // the parts' words together; not read back
  uint64_t reserved;
};
struct halvex_part_header {
  char name[k_hlx_name_bytes];  // NUL-padded
  uint32_t index;               // the slot it is placed in, 0..15
  uint32_t source;              // word address in the sibling set; not read back
  uint32_t count;               // words that follow
};
struct halvex_tex_header {
  uint16_t x, y;  // on the private page
  uint16_t w, h;
  uint16_t format;
  uint16_t reserved;
};
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(kaltorrecomp_halvex_pack_t) == 32);
static_assert(offsetof(kaltorrecomp_halvex_pack_t, version) == 8);
static_assert(offsetof(kaltorrecomp_halvex_pack_t, part_count) == 12);
static_assert(offsetof(kaltorrecomp_halvex_pack_t, texture_count) == 16);
static_assert(offsetof(kaltorrecomp_halvex_pack_t, total_words) == 20);
static_assert(offsetof(kaltorrecomp_halvex_pack_t, reserved) == 24);
static_assert(sizeof(halvex_part_header) == 36);
static_assert(offsetof(halvex_part_header, index) == 24);
static_assert(offsetof(halvex_part_header, source) == 28);
static_assert(offsetof(halvex_part_header, count) == 32);
static_assert(sizeof(halvex_tex_header) == 12);
static_assert(offsetof(halvex_tex_header, format) == 8);
constexpr uint32_t k_hlx_header_bytes = sizeof(kaltorrecomp_halvex_pack_t);
constexpr uint32_t k_hlx_part_header_bytes = sizeof(halvex_part_header);
constexpr uint32_t k_hlx_tex_header_bytes = sizeof(halvex_tex_header);

// The private page the textures go to.
constexpr uint32_t k_hlx_page_width = 2048;
constexpr uint32_t k_hlx_page_rows = 1024;

// Parts are placed in polygon RAM from this word on, each at a multiple of
// 16 words, and must end inside it.
constexpr uint32_t k_hlx_first_word = 0xE0000;
constexpr uint32_t k_hlx_place_step = 16;
constexpr uint32_t k_hlx_poly_words = 0x100000;

// ---- what the builder writes ------------------------------------------------------------------

enum halvex_group_id : uint8_t { k_hlx_crom, k_hlx_vrom };

struct halvex_part_row {
  const char* name;
  uint32_t source;  // the part's word address in the sibling set
  uint32_t words;
  uint32_t polygons;
  halvex_group_id group;
};
struct halvex_rect {
  uint16_t x, y, w, h, format;
};

constexpr int k_hlx_parts = 9;
constexpr int k_hlx_textures = 63;
extern const halvex_part_row k_hlx_part_rows[k_hlx_parts];
extern const halvex_rect k_hlx_rects[k_hlx_textures];
// A part's byte address in its group: the CROM group holds the sibling's
// word addresses from 0xF00000 on.
[[nodiscard]] uint32_t halvex_part_address(const halvex_part_row& row);
// The built pack's length, from the tables.
[[nodiscard]] uint64_t halvex_built_length();

// ---- reading a pack ---------------------------------------------------------------------------

struct halvex_view_part {
  char name[k_hlx_name_bytes + 1];
  uint32_t index;    // 0..15
  uint32_t address;  // polygon-RAM word address it is placed at
  uint32_t count;    // words
  uint64_t words_at;  // byte offset of its words in the pack
};
struct halvex_view {
  uint32_t part_count;
  halvex_view_part parts[k_hlx_max_parts];
  uint32_t texture_count;
  uint64_t textures_at;  // byte offset of the first texture record
};
// One texture record as it lies in a checked pack.
struct halvex_view_tex {
  uint32_t x, y, w, h, format;
  uint64_t texels_at;
};

// Checks a pack in file order: at least the header, the magic, version 1,
// at most 16 parts each inside the pack with an index up to 15 and placed
// inside polygon RAM, then every texture record inside the pack and on the
// private page. Every bound is taken in 64 bits. 1 with the view filled, or
// 0 at the first violation (its reason in why, when given).
[[nodiscard]] int halvex_pack_parse(const uint8_t* pack, uint64_t length, halvex_view* view,
                                    const char** why);
// The texture record at offset of a checked pack; the offset of the next.
uint64_t halvex_pack_texture(const uint8_t* pack, uint64_t offset, halvex_view_tex* out);

// ---- building a pack --------------------------------------------------------------------------

// Builds the pack from the sibling set at path: the pack (malloc'd, owned by
// the caller) and its length, or null with the reason logged. Safe on a
// background thread; one build at a time.
uint8_t* kaltorrecomp_halvex_build_pack(const kaltorrecomp_halvex_zip_ops* zip, const char* path,
                                        uint64_t* length);
void kaltorrecomp_halvex_free_pack(uint8_t* pack);
// The last build's failure line (empty after a success): for start-up and
// the run time to show on the console.
const char* halvex_build_report();
// A build in progress stops at its next chunk, failing, when this is set
// (a program that exits does not wait for the whole set to stream).
void halvex_build_cancel(int cancel);
// The current and peak working memory of builds, in bytes.
void halvex_build_memory(uint64_t* current, uint64_t* peak);
