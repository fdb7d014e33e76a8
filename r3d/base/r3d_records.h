// The scene model's records of a field, shared by the recorder that fills
// them, the viewport shadow and identities that add to them, and the builds
// that read them later: culling RAM hi's addressing, the game's node
// hand-over, the node, viewport and journal records, and the snapshot set a
// build reads while the game records the next field.
//
// Culling-RAM words are 32-bit values whose bytes lie low byte first, as on
// the board; on this little-endian host a word array holds them byte for
// byte as the board and the game's own copy in guest RAM do.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "culling-RAM copies are kept as host words in the board's byte order");

// ---- culling RAM hi ---------------------------------------------------------------

// Word addresses 0x800000-0x83FFFF; word A lies at byte 4 x (A - base).
constexpr uint32_t k_cull_hi_word_base = 0x800000;
constexpr uint32_t k_cull_hi_words = 0x40000;
constexpr uint32_t k_cull_hi_bytes = k_cull_hi_words * 4;
// 1 KB blocks (256 words), each with its generation.
constexpr uint32_t k_cull_hi_block_shift = 10;
constexpr uint32_t k_cull_hi_blocks = k_cull_hi_bytes >> k_cull_hi_block_shift;
// Culling RAM lo: 4 MB.
constexpr uint32_t k_cull_lo_bytes = 0x400000;

// The game's regions of culling RAM hi.
constexpr uint32_t k_cull_viewports = 0x800000;
constexpr uint32_t k_cull_lod_table = 0x800740;
constexpr uint32_t k_cull_lod_slots = 128;
constexpr uint32_t k_cull_lod_slot_words = 8;
constexpr uint32_t k_cull_node_pool = 0x800B40;
constexpr uint32_t k_cull_nodes = 800;
constexpr uint32_t k_cull_node_words = 10;
constexpr uint32_t k_cull_matrix_table = 0x802A80;
constexpr uint32_t k_cull_matrix_words = 12;
constexpr uint32_t k_cull_lists = 0x804DA8;

// Where the game keeps its own copy of culling RAM hi in guest RAM.
constexpr uint32_t k_guest_cull_hi_copy = 0xE0010;

// The viewport node is 48 words.
constexpr uint32_t k_vp_words = 48;

// Node kinds the game hands over; other values are recorded like kind 0
// without an identity.
enum r3d_node_kind : uint32_t {
  k_node_object = 0,       // object node with a matrix
  k_node_translated = 1,   // object node with a translation only
  k_node_group = 2,        // opens a child list
  k_node_root = 3,         // a viewport's header node; in identities, a static reference
};

// ---- records --------------------------------------------------------------------------

// A node as recorded this field or earlier (34 words), or a viewport's
// header node as a root record (kind 3, with its address).
struct r3d_node_rec_t {
  uint32_t generation;  // the recorder's field generation (0: never)
  uint32_t kind;
  uint32_t address;     // root records only
  uint32_t words[k_cull_node_words];  // as put into the native copy
  float matrix[16];     // 4x4, row-major, translation in the fourth column
  uint32_t has_matrix;
  uint64_t identity;    // 0 when identities are off or the kind is 3 or more
  uint32_t fresh;       // 1 when the identity was not in the previous field
  uint32_t spare;
};
static_assert(sizeof(r3d_node_rec_t) == 34 * 4);
static_assert(offsetof(r3d_node_rec_t, matrix) == 13 * 4);
static_assert(offsetof(r3d_node_rec_t, identity) == 30 * 4);

// A matrix-slot write: the slot and its 12 words in the order given.
struct r3d_mtx_entry_t {
  uint32_t slot;
  uint32_t words[k_cull_matrix_words];
};

// The words last written to a matrix slot, kept across fields.
struct r3d_mtx_latest_t {
  uint32_t written;
  uint32_t words[k_cull_matrix_words];
};

// A list word and its culling word address.
struct r3d_list_entry_t {
  uint32_t address;
  uint32_t word;
};

// One LOD slot as the game computed it.
struct r3d_lod_slot_t {
  uint32_t set;
  float starts[4];
  float scales[4];
};

// A viewport as committed (99 words).
struct r3d_vp_rec_t {
  uint32_t address;              // culling word address of the viewport node
  uint32_t shadow[k_vp_words];   // the shadow at the commit
  uint32_t node[k_vp_words];     // the game's image at the last verification
  uint32_t rect_set;             // the rectangle call ran since the seed
  float width_px;                // the rectangle's width, not cut to 12 bits
};
static_assert(sizeof(r3d_vp_rec_t) == 99 * 4);

// ---- limits of a field ------------------------------------------------------------------

constexpr uint32_t k_rec_matrix_journal = 4096;
constexpr uint32_t k_rec_matrix_slots = 4096;
constexpr uint32_t k_rec_list_journal = 16384;
constexpr uint32_t k_rec_lod_slots = 256;
constexpr uint32_t k_rec_viewports = 64;
constexpr uint32_t k_rec_roots = 64;
constexpr uint32_t k_rec_static_entries = 512;

// ---- snapshot sets ------------------------------------------------------------------------

// What a build reads of one recorded field: filled at the flush from the
// recorder's tables, which the game goes on writing. Each set keeps its own
// stamps, so a set that missed flushes catches up on everything since.
struct r3d_snap_set_t {
  uint32_t* hi;  // the set's copy of the board's culling RAM hi
  uint32_t generation;
  r3d_node_rec_t nodes[k_cull_nodes];
  r3d_mtx_entry_t matrices[k_rec_matrix_journal];
  uint32_t matrix_count;
  r3d_vp_rec_t viewports[k_rec_viewports];
  uint32_t viewport_count;
  r3d_node_rec_t roots[k_rec_roots];
  uint32_t root_count;
  r3d_lod_slot_t lod[k_rec_lod_slots];
  r3d_list_entry_t lists[k_rec_list_journal];
  uint32_t list_count;
  uint64_t static_table[k_rec_static_entries];  // threaded snapshots only
  uint64_t static_position;  // address (high half) and count (low half)
  uint32_t record_stamp;     // record stamp of the last node copy (0: never)
  uint32_t hi_stamp;         // block generation of the last hi copy (0: never)
};

constexpr int k_snap_sets = 4;
