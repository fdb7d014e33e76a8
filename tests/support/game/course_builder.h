// A synthetic course for the car simulation's tests, written into guest
// memory as the course set-up leaves a course: the ground grid (cell table,
// polygon attributes, polygon lists, ground quads, patch records, wall
// bytes), the quad-to-node table, the road sections, the centre path and
// its lanes, the lane points, the checkpoint list, the sight table and the
// node rows, the grid (start) table, and the course words that point at
// them. Every test that needs a course builds it here:
//
//   course_builder::flat_square(64, 16, 2.5f).plant();
//   course_builder::ring(32, 300, 12, 0).checkpoints({8, 16}).plant();
//
// Setters only collect; plant() checks the whole course first and plants
// nothing (failing the test) when any table or index does not fit.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kt_test {

// ---- the guest cells a course lives in ---------------------------------------------------

namespace course_map {

// Course words in the game variables, each the address of a table unless
// said otherwise.
constexpr uint32_t k_node_rows_word = 0x104F0C;      // the per-node bit rows of the sight table
constexpr uint32_t k_cell_table_word = 0x104F10;     // u16 list index per cell
constexpr uint32_t k_attributes_word = 0x104F14;     // u8 per polygon: surface kind, 0x20
constexpr uint32_t k_lists_word = 0x104F18;          // polygon lists: count, then entries
constexpr uint32_t k_quads_word = 0x104F1C;          // 64-byte ground quads
constexpr uint32_t k_walls_word = 0x104F20;          // u8 wall byte per polygon
constexpr uint32_t k_patches_word = 0x104F24;        // 48-byte patch records
constexpr uint32_t k_sight_table_word = 0x104F28;    // u32 zone count, then u16 per zone
constexpr uint32_t k_lane_list_word = 0x104F2C;      // 8-byte entries, the first word a row table
constexpr uint32_t k_node_table_word = 0x104F30;     // per quad: u16 node, u16 side value
constexpr uint32_t k_course_length = 0x104F34;       // s32 N: the path's rows are 0..N
constexpr uint32_t k_checkpoints_word = 0x104F38;    // u32 count, then the checkpoints' nodes
constexpr uint32_t k_course_byte = 0x104F44;         // u8: the course number
constexpr uint32_t k_road_sections_word = 0x104F60;  // 64 bytes per node
constexpr uint32_t k_lane_points_word = 0x104F64;    // u32 per lane: its points (f32 x, f32 z)
constexpr uint32_t k_centre_rows_word = 0x105508;    // the centre row table (lane entry 0's)

// Program-image tables indexed by the course number.
constexpr uint32_t k_grid_tables = 0x3CC40;  // + 4 x course: u32 the grid table
constexpr uint32_t k_demo_lanes = 0x62DA8;   // + 4 x course: u32 demo lane table, or none
constexpr uint32_t k_start_bytes = 0x62DD0;  // + 8 x course: rolling flag, node offset, lanes
constexpr uint32_t k_no_demo_lane = 0xFFFFFFFF;

// The two round-obstacle slots (8 bytes each: u32 flags, u32 object
// address) in the game variables, and the program image's 16-byte table
// that maps a wall byte's low four bits to a wall code.
constexpr uint32_t k_round_slots = 0x10DCC4;
constexpr uint32_t k_wall_codes = 0x63500;

// The builder's own area, clear of the program image, the system and game
// variables, the path recording (0x120000), the task and 3D world areas
// (0x180000-0x1FFFFF) and the cars tests keep at 0x200000 and above.
constexpr uint32_t k_area = 0x500000;
constexpr uint32_t k_area_end = 0x700000;

}  // namespace course_map

// ---- record sizes and flags ----------------------------------------------------------------

constexpr uint32_t k_grid_cells = 16384;  // 128 x 128
constexpr uint32_t k_grid_columns = 128;
constexpr uint32_t k_quad_bytes = 64;
constexpr uint32_t k_patch_bytes = 48;
constexpr uint32_t k_row_bytes = 28;
constexpr uint32_t k_section_bytes = 64;
constexpr uint32_t k_lane_entry_bytes = 8;
constexpr uint32_t k_lane_point_bytes = 8;
constexpr uint32_t k_grid_record_bytes = 36;
constexpr uint32_t k_lane_entries = 4;  // lane-list entries the path code uses

// Polygon-list entry flags (the polygon number is the low half).
constexpr uint32_t k_entry_three_sided = 0x00010000;
constexpr uint32_t k_entry_split = 0x00020000;
constexpr uint32_t k_entry_take_at_once = 0x00040000;

// Attribute byte: the surface kind in bits 0-4; 0x20 makes the polygon-at-
// point lookup report kind mask 0.
constexpr uint8_t k_kind_road = 1;
constexpr uint8_t k_attribute_no_kind = 0x20;

// The limits the guest's own fields set: a polygon number is 16 bits, a
// list index is a u16 word index from the lists' start, a row offset
// (N x 28) is a u16, and the passed-checkpoint mask has one bit per
// checkpoint.
constexpr uint32_t k_max_polygons = 0x10000;
constexpr uint32_t k_max_list_words = 0x10000;
constexpr uint32_t k_max_rows = 0xFFFF / k_row_bytes;  // 2340
constexpr uint32_t k_max_checkpoints = 32;             // the line included

// ---- records -------------------------------------------------------------------------------

struct course_point {
  float x = 0, y = 0, z = 0;
};

// A ground polygon: its quad, its attribute, wall and patch bytes, its
// list-entry flags, its row of the quad-to-node table, and the cells that
// list it.
struct ground_polygon {
  // Corner k, edge k from corner k to corner k + 1 (mod 4). A point is
  // inside when it lies on or to the right of every edge, x drawn to the
  // right and z upward: the corners run clockwise so drawn, as flat_quad
  // and the ring lay them.
  std::array<course_point, 4> corner{};
  course_point reference{};  // +48; flat_quad puts the corners' mean here
  uint16_t word60 = 0;       // +60, which the ground code leaves open
  uint16_t direction = 0;    // +62: the road heading
  uint8_t attribute = k_kind_road;
  uint8_t wall = 0;
  uint32_t entry_flags = 0;  // k_entry_* bits of every list entry naming it
  std::array<course_point, 4> normal{{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}};
  uint16_t node = 0;  // quad-to-node table: path node
  uint16_t side = 0;  // and the second value
};

// A flat polygon over [x0, x1] x [z0, z1] at height y: corners (x0, z0),
// (x0, z1), (x1, z1), (x1, z0), the reference point at their mean.
ground_polygon flat_quad(float x0, float z0, float x1, float z1, float y);

// A ramp over [x0, x1] x [z0, z1] (flat_quad's corners) rising evenly in x
// from y0 at x0 to y1 at x1; its four normals the plane's unit normal.
ground_polygon ramp_quad(float x0, float z0, float x1, float z1, float y0, float y1);
// A curved quad over [x0, x1] x [z0, z1] (flat_quad's corners): corner k at
// height y[k] with normal n[k] (made unit length here, in double precision
// and then rounded).
ground_polygon curved_quad(float x0, float z0, float x1, float z1, std::array<float, 4> y,
                           std::array<course_point, 4> n);
// A three-sided polygon a, b, c: the fourth corner repeats c and its list
// entries carry the three-sided flag.
ground_polygon triangle(course_point a, course_point b, course_point c);
// The polygon with its list entries' flags added (k_entry_* bits).
ground_polygon split(ground_polygon p);
ground_polygon take_at_once(ground_polygon p);
ground_polygon with_entry_flags(ground_polygon p, uint32_t flags);
ground_polygon with_attribute(ground_polygon p, uint8_t attribute);
// The polygon with its wall byte (the course word 0x104F20 table) or its
// direction angle (+62) replaced.
ground_polygon with_wall(ground_polygon p, uint8_t wall);
ground_polygon with_direction(ground_polygon p, uint16_t direction);

// Wall surface kinds (kind masks 0x0020 and 0x0040).
constexpr uint8_t k_kind_wall = 5;
constexpr uint8_t k_kind_wall_high = 6;

// A wall strip: a polygon of a wall kind with corners c0..c3 as given (the
// wall code reads them as two edges, c0-c3 and c1-c2, facing each other),
// the reference point at their mean, the wall byte and direction given.
// Three-sided when c2 and c3 share x and z (list entries flagged so).
ground_polygon wall_polygon(course_point c0, course_point c1, course_point c2, course_point c3,
                            uint8_t kind = k_kind_wall, uint8_t wall = 0,
                            uint16_t direction = 0);

// A round obstacle: a course object record of k_obstacle_bytes in the
// builder's area (+0 u32 flags, +4 u8 slot number, +28/+32/+36 f32
// position) and, when its slot number is 0 or 1, that slot's words (flags,
// the object's address) in the round-obstacle slots.
struct round_obstacle {
  uint8_t slot = 0;                   // +4; 2 or more: the object has no slot
  uint32_t object_flags = 0x00000001; // +0: 0x00000001 active
  uint32_t slot_flags = 0x80000001;   // 0x80000000 registered, 0x00000001 solid
  course_point position{};            // +28
};
constexpr uint32_t k_obstacle_bytes = 40;
constexpr uint32_t k_obstacle_registered = 0x80000000;
constexpr uint32_t k_obstacle_solid = 0x00000001;
constexpr uint32_t k_obstacle_active = 0x00000001;

// A path row (28 bytes).
struct path_row {
  float x = 0, y = 0, z = 0;
  float speed = 0;        // +12: speed factor
  uint16_t pitch = 0;     // +16
  uint16_t heading4 = 0;  // +18: the heading / 4
  uint16_t roll = 0;      // +20
  uint16_t word22 = 0;    // +22, which the path code leaves open
  int16_t hint = 0;       // +24: steering hint, 0 = none
  uint16_t quad = 0;      // +26: the ground quad of the row
};

// A road section (64 bytes a node): corners 0 and 1 across the back edge
// (left, right as the path runs), 2 and 3 across the front edge (right,
// left), then 16 bytes the path code leaves open.
struct road_section {
  std::array<course_point, 4> corner{};
  std::array<uint32_t, 4> tail{};
};

// A grid record (36 bytes a slot); its other bytes are 0.
struct grid_record {
  uint8_t model = 0;       // +0
  uint32_t lane = 0;       // +12: lane-list entry
  int32_t start_node = 0;  // +16: 0 or less counts back from row N
  float speed = 0;         // +20
};

// The course's start bytes in the program image: rolling-start flag,
// rolling-start node offset, lane of the even and of the odd slots.
struct start_bytes {
  uint8_t rolling = 0;
  uint8_t node_offset = 0;
  uint8_t lane_even = 0;
  uint8_t lane_odd = 0;
};

// ---- the builder ---------------------------------------------------------------------------

class course_builder {
 public:
  // A flat square of road quads (kind 1, no entry flags) at height y over
  // [-half, half] in x and z, quads of size x size (the last row and column
  // cut at half), polygon i + k j for column i and row j of the k per side;
  // every cell a quad's box rounds into lists it. No path.
  static course_builder flat_square(float half, float size, float y);
  // The flat square whose cell under (x, z) lists nothing.
  static course_builder hole_cell(float half, float size, float y, float x, float z);
  // The flat square whose polygon n is in the tables but in no cell list.
  static course_builder hole_polygon(float half, float size, float y, uint32_t polygon);
  // A flat ring road at height y, centred on the origin: `rows` centre rows
  // at radius r, row i at heading h = 0x10000 i / rows (stored as h / 4,
  // rounded), at r (cos h, -sin h) so that it runs along the heading, speed
  // factor 1; for each row i a road section and a ground quad i (node i,
  // road heading of the section's middle) from row i to row i + 1, half_width
  // to each side; lane entries 1-3 the centre path moved by
  // k_ring_lane_offsets x half_width to the right; checkpoints at nodes
  // rows / 4, rows / 2 and 3 rows / 4 (those that are distinct and not 0).
  static course_builder ring(uint32_t rows, float r, float half_width, float y);
  static constexpr std::array<float, k_lane_entries> k_ring_lane_offsets{0.0f, -0.5f, 0.5f, 0.25f};

  // Appends polygon n (n = the count so far).
  course_builder& polygon(const ground_polygon& p);
  // Appends the polygons listed in one cell only, in this order (stacked
  // quads, bridges, ties): each is polygon n, n + 1, ... and in no other cell.
  course_builder& stack(uint32_t cell, const std::vector<ground_polygon>& polygons);
  // Lists polygon n in these cells only (none: in no cell).
  course_builder& in_cells(uint32_t polygon, std::vector<uint32_t> cells);
  // The cell lists nothing, whatever lies over it.
  course_builder& empty_cell(uint32_t cell);
  // Replaces polygon n's wall byte (a polygon appended before).
  course_builder& wall_byte(uint32_t polygon, uint8_t wall);
  // Appends round obstacle n (its object record at obstacle_address(n)).
  // plant() writes both slot words of every obstacle with slot 0 or 1 (a
  // later obstacle with the same slot holds); slots no obstacle names are
  // left as they are.
  course_builder& obstacle(const round_obstacle& o);

  // Appends centre row n. The table also holds wrap rows: row -1 repeats
  // row N - 1, row N (the line) repeats row 0 and row N + 1 repeats row 1,
  // so the rows before and after every row 0..N are the ring's neighbours.
  course_builder& row(const path_row& r);
  // The rows of lane entry 1-3 (the centre rows are entry 0's); an entry
  // without rows of its own names the centre table. Lane tables wrap as the
  // centre table does and need its row count.
  course_builder& lane(uint32_t entry, std::vector<path_row> rows);
  // The lane entry's second word, which the path code leaves open.
  course_builder& lane_word(uint32_t entry, uint32_t value);
  // The demo lane table of the course: lane entry's table (default none).
  course_builder& demo_lane(uint32_t entry);
  // Appends the road section of node n.
  course_builder& section(const road_section& s);
  // Appends the grid record of slot n.
  course_builder& grid(const grid_record& g);
  // The path nodes of checkpoints 1..n - 1 in checkpoint order (checkpoint
  // 0 is the line and has no node). The list is planted as its count n,
  // then word j holding checkpoint n - j.
  course_builder& checkpoints(std::vector<uint32_t> nodes);
  // The sight table's u16 per zone (its count is the first word).
  course_builder& sight_zones(std::vector<uint16_t> zones);
  // Replaces the course length word (default: the number of centre rows).
  course_builder& length(int32_t n);
  course_builder& course(uint8_t number);
  course_builder& start(const start_bytes& s);

  // Checks the course and writes it with every course word; on a course
  // that does not fit it fails the test, writes nothing and returns false.
  bool plant() const;

  // The cell of (x, z) as the ground code finds it: x and z rounded to the
  // nearest integer (ties to even, saturating), col = ((x + 1024) >> 4) &
  // 127, row likewise from z, cell = col | row << 7.
  static uint32_t cell(float x, float z);

  // Where plant() puts the tables (the same before planting).
  uint32_t cell_table() const { return course_map::k_area; }
  uint32_t attributes() const { return layout().attributes; }
  uint32_t walls() const { return layout().walls; }
  uint32_t quads() const { return layout().quads; }
  uint32_t patches() const { return layout().patches; }
  uint32_t node_table() const { return layout().nodes; }
  uint32_t road_sections() const { return layout().sections; }
  uint32_t centre_rows() const { return layout().lane_rows[0]; }  // row 0
  uint32_t lane_rows(uint32_t entry) const;
  uint32_t lane_list() const { return layout().lane_list; }
  uint32_t lane_point_list() const { return layout().lane_point_list; }
  uint32_t lane_points(uint32_t entry) const;
  uint32_t checkpoint_list() const { return layout().checkpoints; }
  uint32_t sight_table() const { return layout().sight; }
  uint32_t node_rows() const { return layout().node_rows; }
  uint32_t grid_table() const { return layout().grid; }
  uint32_t lists() const { return layout().lists; }
  uint32_t wall_byte_address(uint32_t polygon) const { return walls() + polygon; }
  uint32_t obstacle_address(uint32_t n) const { return layout().obstacles + k_obstacle_bytes * n; }
  uint32_t obstacle_count() const { return uint32_t(obstacles_.size()); }

  uint32_t quad(uint32_t n) const { return quads() + k_quad_bytes * n; }
  uint32_t patch(uint32_t n) const { return patches() + k_patch_bytes * n; }
  // Centre row r, r from -1 to N + 1.
  uint32_t row_address(int32_t r) const {
    return centre_rows() + uint32_t(int32_t(k_row_bytes) * r);
  }
  uint32_t section_address(uint32_t node) const { return road_sections() + k_section_bytes * node; }
  uint32_t grid_record_address(uint32_t slot) const {
    return grid_table() + k_grid_record_bytes * slot;
  }

  uint32_t polygon_count() const { return uint32_t(polygons_.size()); }
  uint32_t row_count() const { return uint32_t(lanes_[0].size()); }
  int32_t length_word() const;

 private:
  struct placement {
    uint32_t attributes, walls, quads, patches, nodes, sections;
    std::array<uint32_t, k_lane_entries> lane_rows;  // row 0 of each table
    uint32_t lane_list, lane_point_list;
    std::array<uint32_t, k_lane_entries> lane_points;
    uint32_t checkpoints, sight, node_rows, grid, obstacles, lists;
  };
  struct cell_lists {
    std::vector<uint16_t> index;  // per cell
    std::vector<uint32_t> words;  // every list, list 0 the empty one
  };

  placement layout() const;
  bool has_own_lane(uint32_t entry) const;
  uint32_t node_count() const;
  std::string misfit() const;
  cell_lists build_lists() const;
  void write_image(const placement& at, const cell_lists& lists, std::vector<uint8_t>& image) const;
  void write_words(const placement& at) const;

  std::vector<ground_polygon> polygons_;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> chosen_cells_;
  std::vector<uint32_t> empty_cells_;
  std::array<std::vector<path_row>, k_lane_entries> lanes_;  // entry 0: the centre rows
  std::array<uint32_t, k_lane_entries> lane_words_{};
  int64_t demo_lane_ = -1;
  std::vector<road_section> sections_;
  std::vector<grid_record> grid_;
  std::vector<uint32_t> checkpoints_;
  std::vector<uint16_t> zones_;
  bool length_set_ = false;
  int32_t length_ = 0;
  uint8_t course_ = 0;
  start_bytes start_{};
  std::vector<round_obstacle> obstacles_;
  std::string fault_;  // a maker's refusal, reported by plant()
};

// The program image's constants a ground search reads, with test values:
// the pool's 0, 1 and 1/2, the default and best heights given, the curved
// patch's degeneracy bound 1e-6 and location ranges -0.01 .. 1.01 for both
// parameters, and its tangent factor 1/3.
void plant_ground_constants(float default_height, float best_height);

// The program image's wall-code table (k_wall_codes): code byte per value
// of a wall byte's low four bits.
void plant_wall_codes(const std::array<uint8_t, 16>& codes);

// ---- the pit lane ---------------------------------------------------------------------------
//
// A course's pit tables in the program image (by course number) and their
// records in an area of their own, above the builder's: the box list (a
// box record {f32 x, f32 z, -, f32 y} per list entry), the eight pit point
// lists by box AND 7 (16-byte points {f32 x, f32 z, f32 speed}), the gate
// record (f32 x, u32 kind) and the two way-out lane words.

namespace course_map {
constexpr uint32_t k_pit_box_lists = 0x62AB4;   // + 4 x course: u32 the box list
constexpr uint32_t k_pit_point_lists = 0x60B70;  // + 4 x course: u32 the eight lists' words
constexpr uint32_t k_pit_gates = 0x62D58;        // + 8 x course: f32 x, u32 kind
constexpr uint32_t k_way_out_lanes = 0x62D80;    // + 8 x course: u32 x 2 lane tables
constexpr uint32_t k_pit_area = 0x700000;
constexpr uint32_t k_pit_area_end = 0x710000;
}  // namespace course_map

struct pit_box {
  float x = 0, z = 0, y = 0;
};
struct pit_point {
  float x = 0, z = 0, speed = 0;
};
constexpr uint32_t k_pit_gate_no_gate = 2;
struct pit_lane {
  uint8_t course = 0;
  std::vector<pit_box> boxes;                   // list entries 0, 1, ...
  std::array<std::vector<pit_point>, 8> points;  // by box AND 7
  float gate_x = 0;
  uint32_t gate_kind = k_pit_gate_no_gate;
  uint32_t way_out_low = 0;   // the lane table at or below the divide
  uint32_t way_out_high = 0;  // above it
};
// Plants the pit lane's tables and records; fails the test and plants
// nothing when they do not fit the pit area.
bool plant_pit_lane(const pit_lane& pit);
// Where plant_pit_lane puts box record n and point k of list l.
uint32_t pit_box_address(uint32_t n);
uint32_t pit_point_address(uint32_t list, uint32_t k);

// ---- course objects and scenery --------------------------------------------------------------
//
// A course's object table and its scenery grid's tables, in an area of
// their own above the pit lane's, with the course words that point at
// them: the object rows (32 bytes each, then the end word), the grid's
// extent, opacity rows and cell table, and the precomputed scenery table
// (one word a sight class, each the address of that class's layer lists).

namespace course_map {
constexpr uint32_t k_object_rows_word = 0x104F40;    // u32: the object table
constexpr uint32_t k_scenery_extent_word = 0x104F00; // u32: the grid's extent E
constexpr uint32_t k_scenery_rows_word = 0x104F04;   // u32: 32 opacity rows
constexpr uint32_t k_scenery_cells_word = 0x104F08;  // u32: s16 a cell, 0xFFFF none
constexpr uint32_t k_object_area = 0x710000;
constexpr uint32_t k_object_area_end = 0x718000;
constexpr uint32_t k_scenery_area = 0x718000;
constexpr uint32_t k_scenery_area_end = 0x740000;
}  // namespace course_map

// A row of the object table.
struct object_row {
  uint8_t flags = 0;       // bit 0: x and z angles instead of the parameter
  uint8_t kind = 0;
  uint16_t yaw = 0;
  uint32_t parameter = 0;  // or x angle << 16 | z angle
  course_point position{};
  uint32_t start = 0;      // the first routine
  uint32_t object = 0;
  uint32_t sight = 0;
};
// Plants the rows and the end word and points the object table word at
// them; answers the table's address (0, failing the test, when they do not
// fit the area).
uint32_t plant_object_rows(const std::vector<object_row>& rows);

// The scenery grid: the extent, the opaque cells (ix, iz) and the cells
// that hold scenery with their values (model id less the base).
struct scenery_grid {
  uint32_t extent = 4096;
  std::vector<std::pair<uint32_t, uint32_t>> opaque;          // (ix, iz)
  std::vector<std::pair<uint32_t, uint16_t>> scenery;         // (cell iz * 32 + ix, value)
};
// Plants the opacity rows and the cell table and the three grid words.
void plant_scenery_grid(const scenery_grid& grid);

// A precomputed scenery table: for each sight class its layer lists, each
// a list of model offsets. Plants it and answers its address (0, failing
// the test, when it does not fit).
uint32_t plant_scenery_table(const std::vector<std::vector<std::vector<int16_t>>>& classes);

}  // namespace kt_test
