/*
 * Collects the records of a synthetic course through chained setters, then lays them out, encodes
 * them and writes them into guest memory in one pass. plant() drives this: misfit checks the
 * collected records, build_lists turns polygons into per-cell lists, layout assigns addresses,
 * write_image fills a host copy of the area, and write_words points the course words at it.
 * Addresses are worked out afresh from the records held at that moment, so an address read before
 * the last setter call can move. Polygons are known by their append order. The pit lane, object
 * and scenery functions stand apart from the builder and write straight to areas of their own.
 */
#include "tests/support/game/course_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <sstream>

#include "runtime/ppc/bits.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

namespace {

using namespace course_map;

constexpr double k_pi = 3.14159265358979323846;
constexpr uint32_t k_max_sections = 0x10000;  // a node is a u16
constexpr uint32_t k_max_grid_slots = 256;    // a slot is a byte
constexpr uint32_t k_max_zones = 0x10000;

// Rounds a size up to a multiple of 4, so the table after it starts on a word boundary: 5 becomes
// 8, while 0 and 8 stay as they are.
uint32_t align4(uint32_t n) { return (n + 3) & ~3u; }

// Big-endian stores into the host image of the builder's area.
class area_image {
 public:
  explicit area_image(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // The wider stores all end here, so this is where a guest address becomes an index. The address
  // must lie between k_area and k_area plus the size of the vector.
  void u8(uint32_t address, uint8_t v) { bytes_[address - k_area] = v; }
  void u16(uint32_t address, uint16_t v) {
    u8(address, uint8_t(v >> 8));
    u8(address + 1, uint8_t(v));
  }
  void u32(uint32_t address, uint32_t v) {
    u16(address, uint16_t(v >> 16));
    u16(address + 2, uint16_t(v));
  }
  void f32(uint32_t address, float v) { u32(address, std::bit_cast<uint32_t>(v)); }
  void point(uint32_t address, const course_point& p) {
    f32(address, p.x);
    f32(address + 4, p.y);
    f32(address + 8, p.z);
  }

 private:
  // Held by reference: the caller's vector must outlive the image.
  std::vector<uint8_t>& bytes_;
};

// The column (or row) that x falls in before the wrap, in 64 bits so that a
// box's span is a plain difference.
int64_t unwrapped_line(float v) { return (int64_t(kt_round_i32(v)) + 1024) >> 4; }

// Every line from the one of lo to the one of hi, wrapped onto the grid.
std::vector<uint32_t> lines_between(float lo, float hi) {
  int64_t first = unwrapped_line(lo), last = unwrapped_line(hi);
  // A span of 128 lines or more covers the whole grid. Cutting it to 0..127 keeps a wide box from
  // naming the same line twice.
  if (last - first >= int64_t(k_grid_columns) - 1) {
    first = 0;
    last = k_grid_columns - 1;
  }
  std::vector<uint32_t> lines;
  // The mask wraps lines past the edge, negative ones too. From 1000 to 1030 the lines are 126,
  // 127 and 128, which gives 126, 127 and 0.
  for (int64_t l = first; l <= last; l++) lines.push_back(uint32_t(l) & (k_grid_columns - 1));
  return lines;
}

// The cells a polygon's corner box rounds into: a point of the box rounds
// to an integer between the rounded ends, so its cell lies in this range.
std::vector<uint32_t> box_cells(const ground_polygon& p) {
  float x0 = p.corner[0].x, x1 = x0, z0 = p.corner[0].z, z1 = z0;
  for (const course_point& c : p.corner) {
    x0 = std::min(x0, c.x);
    x1 = std::max(x1, c.x);
    z0 = std::min(z0, c.z);
    z1 = std::max(z1, c.z);
  }
  std::vector<uint32_t> cells;
  for (uint32_t row : lines_between(z0, z1)) {
    for (uint32_t col : lines_between(x0, x1)) cells.push_back(col | row << 7);
  }
  return cells;
}

// Writes the 28 bytes of one row. The offsets must agree with k_row_bytes, since rows lie back to
// back.
void write_row(area_image& image, uint32_t at, const path_row& r) {
  image.f32(at, r.x);
  image.f32(at + 4, r.y);
  image.f32(at + 8, r.z);
  image.f32(at + 12, r.speed);
  image.u16(at + 16, r.pitch);
  image.u16(at + 18, r.heading4);
  image.u16(at + 20, r.roll);
  image.u16(at + 22, r.word22);
  image.u16(at + 24, uint16_t(r.hint));
  image.u16(at + 26, r.quad);
}

// Rows -1 to N + 1 of a ring of N rows, row 0 at row0.
void write_rows(area_image& image, uint32_t row0, const std::vector<path_row>& rows) {
  const int32_t n = int32_t(rows.size());
  // With no rows the loop must not run, as the remainder below would divide by zero.
  for (int32_t r = -1; n > 0 && r <= n + 1; r++) {
    // C++ gives -1 % n as -1, so n is added before the second remainder: row -1 becomes N - 1, N
    // becomes 0 and N + 1 becomes 1. Row -1 lands 28 bytes before row0, in the space layout()
    // keeps there.
    write_row(image, row0 + uint32_t(int32_t(k_row_bytes) * r), rows[size_t(((r % n) + n) % n)]);
  }
}

// Points 0 to N (point N, the line, repeats point 0).
void write_lane_points(area_image& image, uint32_t at, const std::vector<path_row>& rows) {
  // Runs to i == N inclusive, so N + 1 points are written, as many as layout() sets aside.
  for (size_t i = 0; !rows.empty() && i <= rows.size(); i++) {
    image.f32(at + k_lane_point_bytes * uint32_t(i), rows[i % rows.size()].x);
    image.f32(at + k_lane_point_bytes * uint32_t(i) + 4, rows[i % rows.size()].z);
  }
}

// A point r along the outward (right-hand) direction of heading h radians.
course_point ring_point(double h, double r, float y) {
  // At h = 0 the point is (r, y, 0). A quarter turn on it is (0, y, -r), so z falls as the heading
  // starts to grow.
  return {float(r * std::cos(h)), y, float(-r * std::sin(h))};
}

// A whole turn is 65536 units and the cast drops full turns, so 1.0 gives 0 and 0.25 gives 0x4000.
uint16_t angle_units(double turns) { return uint16_t(kt_round_i32(turns * 65536.0)); }

}  // namespace

// ---- records -------------------------------------------------------------------------------

ground_polygon flat_quad(float x0, float z0, float x1, float z1, float y) {
  ground_polygon p;
  p.corner = {{{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}}};
  // The sums are taken in double, so the mean is rounded to float just once.
  p.reference = {float((double(x0) + x1) / 2), y, float((double(z0) + z1) / 2)};
  return p;
}

ground_polygon ramp_quad(float x0, float z0, float x1, float z1, float y0, float y1) {
  ground_polygon p = flat_quad(x0, z0, x1, z1, y0);
  p.corner[2].y = y1;
  p.corner[3].y = y1;
  p.reference.y = float((double(y0) + y1) / 2);
  // The normal is the slope (dx, dy) turned a quarter: a run of 4 and a rise of 3 give len 5 and
  // the normal (-0.6, 0.8, 0). A ramp of no length and no rise gets (0, 1, 0) instead of a
  // division by zero.
  const double dx = double(x1) - x0, dy = double(y1) - y0, len = std::sqrt(dx * dx + dy * dy);
  const course_point n{float(len > 0 ? -dy / len : 0), float(len > 0 ? dx / len : 1), 0};
  p.normal = {n, n, n, n};
  return p;
}

ground_polygon curved_quad(float x0, float z0, float x1, float z1, std::array<float, 4> y,
                           std::array<course_point, 4> n) {
  // Supplies the corners' x and z and the reference's x and z; the height of 0 is replaced corner
  // by corner below.
  ground_polygon p = flat_quad(x0, z0, x1, z1, 0);
  double mean = 0;
  for (size_t k = 0; k < 4; k++) {
    p.corner[k].y = y[k];
    mean += y[k];
    const double len = std::sqrt(double(n[k].x) * n[k].x + double(n[k].y) * n[k].y +
                                 double(n[k].z) * n[k].z);
    // A zero normal cannot be scaled to unit length, so it becomes straight up.
    p.normal[k] = len > 0 ? course_point{float(n[k].x / len), float(n[k].y / len),
                                         float(n[k].z / len)}
                          : course_point{0, 1, 0};
  }
  p.reference.y = float(mean / 4);
  return p;
}

// The corners are stored in the order given, so a, b, c must run clockwise as ground_polygon asks.
ground_polygon triangle(course_point a, course_point b, course_point c) {
  ground_polygon p;
  p.corner = {a, b, c, c};
  // The mean is over three points, since the repeated corner would otherwise count twice: x values
  // 0, 0 and 6 give 2, where four corners would give 3.
  p.reference = {float((double(a.x) + b.x + c.x) / 3), float((double(a.y) + b.y + c.y) / 3),
                 float((double(a.z) + b.z + c.z) / 3)};
  p.entry_flags = k_entry_three_sided;
  return p;
}

// Flags are added to those already there, so split(take_at_once(p)) carries both. Bits in the low
// half have no effect, because build_lists masks them off to make room for the polygon number. The
// polygon is passed by value and the caller's own is unchanged.
ground_polygon with_entry_flags(ground_polygon p, uint32_t flags) {
  p.entry_flags |= flags;
  return p;
}
ground_polygon split(ground_polygon p) { return with_entry_flags(p, k_entry_split); }
ground_polygon take_at_once(ground_polygon p) { return with_entry_flags(p, k_entry_take_at_once); }
ground_polygon with_attribute(ground_polygon p, uint8_t attribute) {
  p.attribute = attribute;
  return p;
}
ground_polygon with_wall(ground_polygon p, uint8_t wall) {
  p.wall = wall;
  return p;
}
ground_polygon with_direction(ground_polygon p, uint16_t direction) {
  p.direction = direction;
  return p;
}

ground_polygon wall_polygon(course_point c0, course_point c1, course_point c2, course_point c3,
                            uint8_t kind, uint8_t wall, uint16_t direction) {
  ground_polygon p;
  p.corner = {c0, c1, c2, c3};
  // The comparison is exact and leaves out y. When c3 differs from c2 in height alone the strip
  // still counts as three-sided, and the height of c3 then has no part in the mean.
  const bool three = c2.x == c3.x && c2.z == c3.z;
  const double n = three ? 3 : 4;
  double x = 0, y = 0, z = 0;
  for (size_t k = 0; k < (three ? 3u : 4u); k++) {
    x += p.corner[k].x;
    y += p.corner[k].y;
    z += p.corner[k].z;
  }
  p.reference = {float(x / n), float(y / n), float(z / n)};
  p.attribute = kind;
  p.wall = wall;
  p.direction = direction;
  if (three) p.entry_flags = k_entry_three_sided;
  return p;
}

// ---- the common courses --------------------------------------------------------------------

course_builder course_builder::flat_square(float half, float size, float y) {
  course_builder b;
  // Written as a negated test so that a NaN is refused too. The fault is kept in the builder and
  // comes out when plant() is called, so a chain of setters after it still runs.
  if (!(half > 0 && size > 0)) {
    b.fault_ = "a flat square needs a positive half-size and polygon size";
    return b;
  }
  // Rounded up so that the quads reach the far edge: half 64 and size 16 give 8 a side, while half
  // 10 and size 16 give 2, the second running from 6 to 10. The count is compared as a double,
  // before it is narrowed to 32 bits.
  const double per_side = std::ceil(2.0 * half / size);
  if (per_side * per_side > k_max_polygons) {
    b.fault_ = "a flat square of " + std::to_string(uint64_t(per_side * per_side)) + " polygons";
    return b;
  }
  const uint32_t k = uint32_t(per_side);
  for (uint32_t j = 0; j < k; j++) {
    for (uint32_t i = 0; i < k; i++) {
      // Each edge is computed from its index rather than by adding up sizes, so rounding does not
      // build up across the square.
      const double x0 = -double(half) + size * double(i), z0 = -double(half) + size * double(j);
      b.polygon(flat_quad(float(x0), float(z0), float(std::min(x0 + size, double(half))),
                          float(std::min(z0 + size, double(half))), y));
    }
  }
  return b;
}

course_builder course_builder::hole_cell(float half, float size, float y, float x, float z) {
  course_builder b = flat_square(half, size, y);
  b.empty_cell(cell(x, z));
  return b;
}

course_builder course_builder::hole_polygon(float half, float size, float y, uint32_t polygon) {
  course_builder b = flat_square(half, size, y);
  // An empty cell list is a choice of no cells. That differs from making no choice, where
  // build_lists falls back on the polygon's corner box.
  b.in_cells(polygon, {});
  return b;
}

// Builds the rows, sections and quads in step, so that row i, section i, quad i and node i belong
// together. The row's quad number and the quad's node both rely on this.
course_builder course_builder::ring(uint32_t rows, float r, float half_width, float y) {
  course_builder b;
  if (rows < 3 || rows > k_max_rows) {
    b.fault_ =
        "a ring of " + std::to_string(rows) + " rows (3 to " + std::to_string(k_max_rows) + ")";
    return b;
  }
  std::array<std::vector<path_row>, k_lane_entries> lanes;
  for (uint32_t i = 0; i < rows; i++) {
    const double h = 2 * k_pi * i / rows, next = 2 * k_pi * (i + 1) / rows;
    // The stored heading is a quarter of the 65536-unit angle, so a full ring is 16384. With 32
    // rows, row 8 is a quarter turn on and stores 4096.
    const uint16_t heading4 = uint16_t(kt_round_i32(16384.0 * i / rows));
    for (uint32_t e = 0; e < k_lane_entries; e++) {
      // The offset is a share of the half width: with r 300 and half_width 12 the four lanes run
      // at radii 300, 294, 306 and 303.
      const course_point p =
          ring_point(h, double(r) + double(k_ring_lane_offsets[e]) * half_width, y);
      lanes[e].push_back({p.x, p.y, p.z, 1.0f, 0, heading4, 0, 0, 0, uint16_t(i)});
    }
    road_section s;
    // Back left, back right, front right, front left. The same order runs clockwise as the ground
    // quads need, so the quad below reuses these corners.
    s.corner = {ring_point(h, double(r) - half_width, y), ring_point(h, double(r) + half_width, y),
                ring_point(next, double(r) + half_width, y),
                ring_point(next, double(r) - half_width, y)};
    b.section(s);
    ground_polygon q;
    q.corner = s.corner;
    q.reference = ring_point((h + next) / 2, r, y);
    // The quad faces along the middle of its stretch, half a row on from row i: of 32 rows, quad 0
    // has direction 1024.
    q.direction = angle_units((i + 0.5) / rows);
    q.node = uint16_t(i);
    b.polygon(q);
  }
  b.lanes_ = lanes;
  std::vector<uint32_t> nodes;
  for (uint32_t quarter = 1; quarter < 4; quarter++) {
    const uint32_t node = rows * quarter / 4;
    // The quarters never decrease, so a repeat could only equal the last node kept. With 3 rows
    // the divisions give 0, 1 and 2, and the 0 is dropped because node 0 is the line.
    if (node != 0 && (nodes.empty() || nodes.back() != node)) nodes.push_back(node);
  }
  b.checkpoints(nodes);
  return b;
}

// ---- setters -------------------------------------------------------------------------------

course_builder& course_builder::polygon(const ground_polygon& p) {
  polygons_.push_back(p);
  return *this;
}

course_builder& course_builder::stack(uint32_t cell, const std::vector<ground_polygon>& polygons) {
  for (const ground_polygon& p : polygons) {
    // The cells are chosen before the polygon is appended, because polygon_count() is then the
    // number it is about to get. Swapping the two lines would name the next polygon instead.
    in_cells(polygon_count(), {cell});
    polygon(p);
  }
  return *this;
}

// The polygon need not exist yet; its number and the cells are checked at planting. A later call
// for the same polygon replaces the earlier choice and does not add to it.
course_builder& course_builder::in_cells(uint32_t polygon, std::vector<uint32_t> cells) {
  chosen_cells_.emplace_back(polygon, std::move(cells));
  return *this;
}

// This outranks in_cells and stack whatever the order of calls, since build_lists clears these
// cells after filling them.
course_builder& course_builder::empty_cell(uint32_t cell) {
  empty_cells_.push_back(cell);
  return *this;
}

// Unlike in_cells this writes into the record at once, so the polygon must already be there. The
// first fault is the one kept, here and in the other setters.
course_builder& course_builder::wall_byte(uint32_t polygon, uint8_t wall) {
  if (polygon < polygon_count()) {
    polygons_[polygon].wall = wall;
  } else if (fault_.empty()) {
    fault_ = "wall byte for polygon " + std::to_string(polygon) + " of " +
             std::to_string(polygon_count());
  }
  return *this;
}

course_builder& course_builder::obstacle(const round_obstacle& o) {
  obstacles_.push_back(o);
  return *this;
}

course_builder& course_builder::row(const path_row& r) {
  lanes_[0].push_back(r);
  return *this;
}

// Replaces the entry's rows as a whole. Entry 0 is refused because row() fills the centre path,
// and passing no rows makes the entry share the centre table again.
course_builder& course_builder::lane(uint32_t entry, std::vector<path_row> rows) {
  if (entry == 0 || entry >= k_lane_entries) {
    if (fault_.empty()) fault_ = "lane entry " + std::to_string(entry) + " (rows of entries 1-3)";
  } else {
    lanes_[entry] = std::move(rows);
  }
  return *this;
}

course_builder& course_builder::lane_word(uint32_t entry, uint32_t value) {
  if (entry >= k_lane_entries) {
    if (fault_.empty()) fault_ = "lane entry " + std::to_string(entry);
  } else {
    lane_words_[entry] = value;
  }
  return *this;
}

// Stores the entry number and not an address, since the table's place is unknown until the course
// is complete. Entry 0 is allowed and names the centre rows.
course_builder& course_builder::demo_lane(uint32_t entry) {
  if (entry >= k_lane_entries) {
    if (fault_.empty()) fault_ = "demo lane entry " + std::to_string(entry);
  } else {
    demo_lane_ = entry;
  }
  return *this;
}

course_builder& course_builder::section(const road_section& s) {
  sections_.push_back(s);
  return *this;
}

course_builder& course_builder::grid(const grid_record& g) {
  grid_.push_back(g);
  return *this;
}

// Replaces the whole list, so a call on a ring drops the quarter checkpoints it came with. The
// line is not to be included.
course_builder& course_builder::checkpoints(std::vector<uint32_t> nodes) {
  checkpoints_ = std::move(nodes);
  return *this;
}

course_builder& course_builder::sight_zones(std::vector<uint16_t> zones) {
  zones_ = std::move(zones);
  return *this;
}

// A separate flag records that a length was given, so that 0 or a negative length can be planted
// too.
course_builder& course_builder::length(int32_t n) {
  length_set_ = true;
  length_ = n;
  return *this;
}

course_builder& course_builder::course(uint8_t number) {
  course_ = number;
  return *this;
}

course_builder& course_builder::start(const start_bytes& s) {
  start_ = s;
  return *this;
}

// ---- layout --------------------------------------------------------------------------------

uint32_t course_builder::cell(float x, float z) {
  // Adding in unsigned arithmetic and keeping seven bits gives the same line as the signed shift
  // in unwrapped_line, for negative values as well. Positions 2048 apart share a cell: x = -1024
  // and x = 1024 both fall in column 0, and cell(0, 0) is 64 + 64 * 128 = 8256.
  const uint32_t col = ((uint32_t(kt_round_i32(x)) + 1024u) >> 4) & (k_grid_columns - 1);
  const uint32_t row = ((uint32_t(kt_round_i32(z)) + 1024u) >> 4) & (k_grid_columns - 1);
  return col | row << 7;
}

// Entry 0 counts as its own even without rows, so the other entries have a table address to share.
bool course_builder::has_own_lane(uint32_t entry) const {
  return entry == 0 || !lanes_[entry].empty();
}

// Sections and rows may differ in number; the node rows are sized for the larger.
uint32_t course_builder::node_count() const {
  return std::max(uint32_t(sections_.size()), row_count());
}

int32_t course_builder::length_word() const { return length_set_ ? length_ : int32_t(row_count()); }

// An entry out of range answers 0, which lies outside the builder's area.
uint32_t course_builder::lane_rows(uint32_t entry) const {
  return entry < k_lane_entries ? layout().lane_rows[entry] : 0;
}

uint32_t course_builder::lane_points(uint32_t entry) const {
  return entry < k_lane_entries ? layout().lane_points[entry] : 0;
}

// The tables in area order, the polygon lists last since only they depend
// on the cells. A table of rows has a wrap row before row 0 and two after
// row N - 1; an empty table takes no bytes but still has an address inside
// the area.
course_builder::placement course_builder::layout() const {
  placement at{};
  const uint32_t polygons = polygon_count(), rows = row_count();
  // Three extra rows for the wraps, against one extra lane point for the line: 32 rows take 35 *
  // 28 = 980 bytes and 33 * 8 = 264 bytes.
  const uint32_t row_table = rows ? (rows + 3) * k_row_bytes : 0;
  const uint32_t point_table = rows ? (rows + 1) * k_lane_point_bytes : 0;
  // The cell table comes first and has a fixed size of 0x8000 bytes, so the attributes start at
  // 0x508000 whatever the course holds.
  uint32_t next = k_area + k_grid_cells * 2;
  auto take = [&next](uint32_t bytes) {
    const uint32_t start = next;
    next += align4(bytes);
    return start;
  };
  at.attributes = take(polygons);
  at.walls = take(polygons);
  at.quads = take(k_quad_bytes * polygons);
  at.patches = take(k_patch_bytes * polygons);
  at.nodes = take(4 * polygons);
  at.sections = take(k_section_bytes * uint32_t(sections_.size()));
  for (uint32_t e = 0; e < k_lane_entries; e++) {
    // The stored address is that of row 0, one row past the start of the table, so that row -1
    // fits in front. Entry 0 must be placed first, because entries without rows copy its address.
    at.lane_rows[e] =
        has_own_lane(e) ? take(row_table) + (rows ? k_row_bytes : 0) : at.lane_rows[0];
  }
  at.lane_list = take(k_lane_entry_bytes * k_lane_entries);
  at.lane_point_list = take(4 * k_lane_entries);
  for (uint32_t e = 0; e < k_lane_entries; e++) {
    at.lane_points[e] = has_own_lane(e) ? take(point_table) : at.lane_points[0];
  }
  at.checkpoints = take(4 * (uint32_t(checkpoints_.size()) + 1));
  at.sight = take(4 + 2 * uint32_t(zones_.size()));
  // One bit a zone, in whole words for each node; the division leaves a spare word when the zones
  // fill the last one, so 32 zones take two words. write_image stores nothing here, so these rows
  // are planted as zeros.
  at.node_rows = take(node_count() * 4 * (uint32_t(zones_.size()) / 32 + 1));
  at.grid = take(k_grid_record_bytes * uint32_t(grid_.size()));
  at.obstacles = take(k_obstacle_bytes * uint32_t(obstacles_.size()));
  // Takes no space: the length of the lists is not known here, and plant() adds it to check the
  // true end.
  at.lists = take(0);
  return at;
}

// The first reason the course cannot be planted, or "" (the lists are
// checked once they are built).
std::string course_builder::misfit() const {
  std::ostringstream why;
  if (!fault_.empty()) return fault_;
  if (polygon_count() > k_max_polygons) {
    why << polygon_count() << " polygons (at most " << k_max_polygons << ")";
  } else if (row_count() > k_max_rows) {
    why << row_count() << " rows (at most " << k_max_rows << ", the row offset being a u16)";
  } else if (sections_.size() > k_max_sections || grid_.size() > k_max_grid_slots ||
             zones_.size() > k_max_zones) {
    why << sections_.size() << " sections, " << grid_.size() << " grid slots, " << zones_.size()
        << " zones";
  } else if (checkpoints_.size() + 1 > k_max_checkpoints) {
    why << checkpoints_.size() + 1 << " checkpoints (at most " << k_max_checkpoints << ")";
  }
  // A stream position of 0 means no reason has been written, so this test, repeated below, keeps
  // the first reason found.
  for (uint32_t e = 1; why.tellp() == 0 && e < k_lane_entries; e++) {
    if (!lanes_[e].empty() && lanes_[e].size() != lanes_[0].size()) {
      why << "lane entry " << e << " has " << lanes_[e].size() << " rows, the centre path "
          << lanes_[0].size();
    }
  }
  // Calls that a later in_cells overrides are checked as well. build_lists uses these numbers as
  // indexes without a test of its own, so it must not run on a course refused here.
  for (const auto& [polygon, cells] : chosen_cells_) {
    for (uint32_t c : cells) {
      if (why.tellp() == 0 && c >= k_grid_cells) why << "cell " << c << " for polygon " << polygon;
    }
    if (why.tellp() == 0 && polygon >= polygon_count())
      why << "cells for polygon " << polygon << " of " << polygon_count();
  }
  for (uint32_t c : empty_cells_) {
    if (why.tellp() == 0 && c >= k_grid_cells) why << "empty cell " << c;
  }
  if (why.tellp() == 0 && layout().lists > k_area_end) {
    why << "the tables end at 0x" << std::hex << layout().lists << ", past the area";
  }
  return why.str();
}

course_builder::cell_lists course_builder::build_lists() const {
  std::vector<std::vector<uint32_t>> entries(k_grid_cells);
  // A null pointer means no cells were chosen and the corner box decides; a pointer to an empty
  // vector means no cell at all.
  std::vector<const std::vector<uint32_t>*> chosen(polygons_.size(), nullptr);
  for (const auto& [polygon, cells] : chosen_cells_)
    chosen[polygon] = &cells;  // the last one holds
  for (uint32_t p = 0; p < polygon_count(); p++) {
    // Flags in the high half, polygon number in the low half: polygon 5 with the split flag gives
    // 0x00020005.
    const uint32_t entry = p | (polygons_[p].entry_flags & 0xFFFF0000u);
    for (uint32_t c : chosen[p] ? *chosen[p] : box_cells(polygons_[p])) {
      // Polygons are taken in rising number, so each list is in append order. Entries of one
      // polygon arrive together, which is why looking at the last one is enough to drop a cell
      // named twice.
      if (entries[c].empty() || entries[c].back() != entry) entries[c].push_back(entry);
    }
  }
  for (uint32_t c : empty_cells_) entries[c].clear();
  // Cells with the same polygons share one list; list 0 is the empty one.
  cell_lists lists{std::vector<uint16_t>(k_grid_cells, 0), {0}};
  // The map starts with the empty list at word 0, whose single word is a count of 0. The first
  // list with polygons therefore starts at word 1, and if it holds one polygon it takes two words
  // and the next starts at 3.
  std::map<std::vector<uint32_t>, uint32_t> known{{{}, 0}};
  for (uint32_t c = 0; c < k_grid_cells; c++) {
    // The size before appending is where a new list will begin. When the list is already known,
    // try_emplace leaves the old index in place and nothing is appended.
    auto [it, added] = known.try_emplace(entries[c], uint32_t(lists.words.size()));
    if (added) {
      lists.words.push_back(uint32_t(entries[c].size()));
      lists.words.insert(lists.words.end(), entries[c].begin(), entries[c].end());
    }
    // The limit applies to where a list starts; its words may run beyond it. A good result holds
    // at least the empty list's word, so plant() can tell this failure by the empty vector.
    if (it->second >= k_max_list_words) return {};  // an index the u16 cannot hold
    lists.index[c] = uint16_t(it->second);
  }
  return lists;
}

// ---- planting ------------------------------------------------------------------------------

void course_builder::write_image(const placement& at, const cell_lists& lists,
                                 std::vector<uint8_t>& bytes) const {
  area_image image(bytes);
  for (uint32_t c = 0; c < k_grid_cells; c++) image.u16(cell_table() + 2 * c, lists.index[c]);
  for (uint32_t p = 0; p < polygon_count(); p++) {
    const ground_polygon& g = polygons_[p];
    image.u8(at.attributes + p, g.attribute);
    image.u8(at.walls + p, g.wall);
    const uint32_t q = at.quads + k_quad_bytes * p;
    // In a quad the four x, z pairs come first and the four heights after them: corner 2 has x at
    // +16, z at +20 and y at +40.
    for (uint32_t k = 0; k < 4; k++) {
      image.f32(q + 8 * k, g.corner[k].x);
      image.f32(q + 8 * k + 4, g.corner[k].z);
      image.f32(q + 32 + 4 * k, g.corner[k].y);
      image.point(at.patches + k_patch_bytes * p + 12 * k, g.normal[k]);
    }
    image.point(q + 48, g.reference);
    image.u16(q + 60, g.word60);
    image.u16(q + 62, g.direction);
    image.u16(at.nodes + 4 * p, g.node);
    image.u16(at.nodes + 4 * p + 2, g.side);
  }
  for (uint32_t s = 0; s < sections_.size(); s++) {
    for (uint32_t k = 0; k < 4; k++)
      image.point(at.sections + k_section_bytes * s + 12 * k, sections_[s].corner[k]);
    for (uint32_t w = 0; w < 4; w++)
      image.u32(at.sections + k_section_bytes * s + 48 + 4 * w, sections_[s].tail[w]);
  }
  for (uint32_t e = 0; e < k_lane_entries; e++) {
    image.u32(at.lane_list + k_lane_entry_bytes * e, at.lane_rows[e]);
    image.u32(at.lane_list + k_lane_entry_bytes * e + 4, lane_words_[e]);
    image.u32(at.lane_point_list + 4 * e, at.lane_points[e]);
    // An entry that shares the centre table still gets its address words above, but the rows were
    // written with entry 0.
    if (!has_own_lane(e)) continue;
    write_rows(image, at.lane_rows[e], lanes_[e]);
    write_lane_points(image, at.lane_points[e], lanes_[e]);
  }
  const uint32_t n = uint32_t(checkpoints_.size()) + 1;
  image.u32(at.checkpoints, n);
  // The list runs backwards after its count: nodes {8, 16} make n = 3 and the words 3, 16, 8.
  for (uint32_t j = 1; j < n; j++) image.u32(at.checkpoints + 4 * j, checkpoints_[n - j - 1]);
  image.u32(at.sight, uint32_t(zones_.size()));
  for (uint32_t z = 0; z < zones_.size(); z++) image.u16(at.sight + 4 + 2 * z, zones_[z]);
  // Bytes of the record not set here keep the 0 the image was filled with.
  for (uint32_t s = 0; s < grid_.size(); s++) {
    const uint32_t g = at.grid + k_grid_record_bytes * s;
    image.u8(g, grid_[s].model);
    image.u32(g + 12, grid_[s].lane);
    image.u32(g + 16, uint32_t(grid_[s].start_node));
    image.f32(g + 20, grid_[s].speed);
  }
  for (uint32_t n = 0; n < obstacles_.size(); n++) {
    const uint32_t o = at.obstacles + k_obstacle_bytes * n;
    image.u32(o, obstacles_[n].object_flags);
    image.u8(o + 4, obstacles_[n].slot);
    image.point(o + 28, obstacles_[n].position);
  }
  for (uint32_t w = 0; w < lists.words.size(); w++) image.u32(at.lists + 4 * w, lists.words[w]);
}

// The course number picks the element in the grid, demo lane and start tables, so planting leaves
// the entries of other courses as they are.
void course_builder::write_words(const placement& at) const {
  plant32(k_node_rows_word, at.node_rows);
  plant32(k_cell_table_word, cell_table());
  plant32(k_attributes_word, at.attributes);
  plant32(k_lists_word, at.lists);
  plant32(k_quads_word, at.quads);
  plant32(k_walls_word, at.walls);
  plant32(k_patches_word, at.patches);
  plant32(k_sight_table_word, at.sight);
  plant32(k_lane_list_word, at.lane_list);
  plant32(k_node_table_word, at.nodes);
  plant32(k_course_length, uint32_t(length_word()));
  plant32(k_checkpoints_word, at.checkpoints);
  plant8(k_course_byte, course_);
  plant32(k_road_sections_word, at.sections);
  plant32(k_lane_points_word, at.lane_point_list);
  plant32(k_centre_rows_word, at.lane_rows[0]);
  plant32(k_grid_tables + 4 * course_, at.grid);
  plant32(k_demo_lanes + 4 * course_,
          demo_lane_ < 0 ? k_no_demo_lane : at.lane_rows[size_t(demo_lane_)]);
  const uint32_t s = k_start_bytes + 8 * course_;
  plant8(s, start_.rolling);
  plant8(s + 1, start_.node_offset);
  plant8(s + 2, start_.lane_even);
  plant8(s + 3, start_.lane_odd);
  for (uint32_t n = 0; n < obstacles_.size(); n++) {
    // The object record itself is still in the image; it just gets no slot pointing at it.
    if (obstacles_[n].slot > 1) continue;
    const uint32_t slot = k_round_slots + 8 * obstacles_[n].slot;
    plant32(slot, obstacles_[n].slot_flags);
    plant32(slot + 4, at.obstacles + k_obstacle_bytes * n);
  }
}

// Changes nothing in the builder, so the same course can be planted again. The failure it raises
// does not stop the test, so a caller that needs the course must look at the result.
bool course_builder::plant() const {
  std::string why = misfit();
  cell_lists lists;
  if (why.empty()) {
    lists = build_lists();
    if (lists.words.empty()) why = "the polygon lists pass the u16 list index";
  }
  const placement at = layout();
  // Added up in 64 bits, so a long list cannot wrap round and pass the check against the end of
  // the area.
  const uint64_t end = uint64_t(at.lists) + 4 * uint64_t(lists.words.size());
  if (why.empty() && end > k_area_end) {
    why = "the polygon lists end past the area (" + std::to_string(lists.words.size()) + " words)";
  }
  if (!why.empty()) {
    ADD_FAILURE() << "course does not fit: " << why << "; nothing planted";
    return false;
  }
  // Starts as zeros, so padding and unset fields overwrite what an earlier course left between
  // k_area and this end. Memory past the end is not touched.
  std::vector<uint8_t> bytes(size_t(end - k_area), 0);
  write_image(at, lists, bytes);
  plant_bytes(k_area, bytes.data(), uint32_t(bytes.size()));
  // Done last, once the tables that the words point at are in place.
  write_words(at);
  return true;
}

void plant_ground_constants(float default_height, float best_height) {
  const std::pair<uint32_t, float> constants[] = {
      {0x1500, 0.0f},           {0x1504, 1.0f},          {0x1508, 0.5f},
      {0x62F08, default_height}, {0x62F2C, best_height}, {0x62F0C, 1e-6f},
      {0x62F10, -0.01f},        {0x62F14, 1.01f},        {0x62F18, -0.01f},
      {0x62F1C, 1.01f},         {0x62F20, 1.0f / 3.0f},
  };
  // plant32 takes a word, so each float goes in as its bit pattern.
  for (const auto& [address, value] : constants) plant32(address, std::bit_cast<uint32_t>(value));
}

// Writes the whole table of sixteen, so no code from an earlier call remains.
void plant_wall_codes(const std::array<uint8_t, 16>& codes) {
  for (uint32_t i = 0; i < 16; i++) plant8(k_wall_codes + i, codes[i]);
}

// The pit area: the box list, the point lists' words, the box records,
// then one 4 KB block of points a list.
namespace {
constexpr uint32_t k_pit_box_list_at = k_pit_area;
constexpr uint32_t k_pit_point_words_at = k_pit_area + 0x100;
constexpr uint32_t k_pit_boxes_at = k_pit_area + 0x200;
constexpr uint32_t k_pit_points_at = k_pit_area + 0x1000;
// 64 list words fill the 0x100 bytes in front of the point words exactly. Their records take 0x400
// bytes from 0x200 and end well short of the points at 0x1000.
constexpr uint32_t k_pit_box_most = 64;
constexpr uint32_t k_pit_list_bytes = 0x1000;
// A block of 0x1000 bytes holds 256 points of 16 bytes; one more would run into the next list.
constexpr uint32_t k_pit_point_most = k_pit_list_bytes / 16;
// Eight blocks from 0x701000 end at 0x709000, below the area's end. Raising the block size must
// keep this true.
static_assert(k_pit_points_at + 8 * k_pit_list_bytes <= k_pit_area_end);
}  // namespace

uint32_t pit_box_address(uint32_t n) { return k_pit_boxes_at + 16 * n; }
uint32_t pit_point_address(uint32_t list, uint32_t k) {
  return k_pit_points_at + k_pit_list_bytes * list + 16 * k;
}

// Both size checks come before the first store, so a refused pit lane leaves memory as it was.
bool plant_pit_lane(const pit_lane& pit) {
  if (pit.boxes.size() > k_pit_box_most) {
    ADD_FAILURE() << "pit lane does not fit: " << pit.boxes.size() << " boxes; nothing planted";
    return false;
  }
  for (const auto& list : pit.points) {
    if (list.size() > k_pit_point_most) {
      ADD_FAILURE() << "pit lane does not fit: " << list.size() << " points; nothing planted";
      return false;
    }
  }
  const uint32_t c = pit.course;
  plant32(k_pit_box_lists + 4 * c, k_pit_box_list_at);
  plant32(k_pit_point_lists + 4 * c, k_pit_point_words_at);
  for (uint32_t n = 0; n < pit.boxes.size(); n++) {
    const pit_box& b = pit.boxes[n];
    // The list holds the address of a record, not the record. No count or end mark is planted, and
    // the word at +8 of a record is left as it was.
    plant32(k_pit_box_list_at + 4 * n, pit_box_address(n));
    plant32(pit_box_address(n) + 0, std::bit_cast<uint32_t>(b.x));
    plant32(pit_box_address(n) + 4, std::bit_cast<uint32_t>(b.z));
    plant32(pit_box_address(n) + 12, std::bit_cast<uint32_t>(b.y));
  }
  for (uint32_t l = 0; l < 8; l++) {
    // All eight words are planted even for empty lists, so each points at its own block; points
    // past the end of a list keep what memory held.
    plant32(k_pit_point_words_at + 4 * l, pit_point_address(l, 0));
    for (uint32_t k = 0; k < pit.points[l].size(); k++) {
      const pit_point& p = pit.points[l][k];
      plant32(pit_point_address(l, k) + 0, std::bit_cast<uint32_t>(p.x));
      plant32(pit_point_address(l, k) + 4, std::bit_cast<uint32_t>(p.z));
      plant32(pit_point_address(l, k) + 8, std::bit_cast<uint32_t>(p.speed));
    }
  }
  plant32(k_pit_gates + 8 * c, std::bit_cast<uint32_t>(pit.gate_x));
  plant32(k_pit_gates + 8 * c + 4, pit.gate_kind);
  plant32(k_way_out_lanes + 8 * c, pit.way_out_low);
  plant32(k_way_out_lanes + 8 * c + 4, pit.way_out_high);
  return true;
}


// ---- course objects and scenery --------------------------------------------------------------

namespace {
constexpr uint32_t k_object_row_bytes = 32;
constexpr uint32_t k_scenery_rows_at = k_scenery_area;           // 32 words
constexpr uint32_t k_scenery_cells_at = k_scenery_area + 0x80;   // 1024 s16
constexpr uint32_t k_scenery_table_at = k_scenery_area + 0x880;
}  // namespace

uint32_t plant_object_rows(const std::vector<object_row>& rows) {
  // The extra 4 bytes are for the end word. The area of 0x8000 bytes thus holds 1023 rows, since
  // 1024 would fill it and leave no room for the mark.
  if (k_object_area + k_object_row_bytes * rows.size() + 4 > k_object_area_end) {
    ADD_FAILURE() << "object table does not fit: " << rows.size() << " rows; nothing planted";
    return 0;
  }
  uint32_t at = k_object_area;
  for (const object_row& r : rows) {
    plant8(at + 0, r.flags);
    plant8(at + 1, r.kind);
    plant16(at + 2, r.yaw);
    plant32(at + 4, r.parameter);
    plant32(at + 8, std::bit_cast<uint32_t>(r.position.x));
    plant32(at + 12, std::bit_cast<uint32_t>(r.position.y));
    plant32(at + 16, std::bit_cast<uint32_t>(r.position.z));
    plant32(at + 20, r.start);
    plant32(at + 24, r.object);
    plant32(at + 28, r.sight);
    at += k_object_row_bytes;
  }
  // The end word sits where the next row would begin; with no rows it is the whole table.
  plant32(at, 0xFFFFFFFF);
  plant32(k_object_rows_word, k_object_area);
  return k_object_area;
}

void plant_scenery_grid(const scenery_grid& grid) {
  std::array<uint32_t, 32> rows{};
  // Column 0 is the top bit of its row's word, so ix = 3 sets 0x10000000. Both indexes wrap at 32.
  for (const auto& [ix, iz] : grid.opaque) rows[iz & 31] |= 0x80000000u >> (ix & 31);
  for (uint32_t iz = 0; iz < 32; iz++) plant32(k_scenery_rows_at + 4 * iz, rows[iz]);
  // Each cell is first set to the value for no scenery, which clears an earlier grid; the chosen
  // cells are written over that, and for a cell named twice the later value holds.
  for (uint32_t k = 0; k < 1024; k++) plant16(k_scenery_cells_at + 2 * k, 0xFFFF);
  for (const auto& [k, value] : grid.scenery) plant16(k_scenery_cells_at + 2 * (k & 1023), value);
  plant32(k_scenery_extent_word, grid.extent);
  plant32(k_scenery_rows_word, k_scenery_rows_at);
  plant32(k_scenery_cells_word, k_scenery_cells_at);
}

uint32_t plant_scenery_table(const std::vector<std::vector<std::vector<int16_t>>>& classes) {
  uint32_t bytes = 4 * uint32_t(classes.size());
  for (const auto& layers : classes) {
    // Every list takes a 2-byte count and 2 bytes an offset. One class with a list of two offsets
    // and an empty list needs 4 + 6 + 2 = 12 bytes.
    for (const auto& list : layers) bytes += 2 + 2 * uint32_t(list.size());
  }
  if (k_scenery_table_at + bytes > k_scenery_area_end) {
    ADD_FAILURE() << "scenery table does not fit: " << bytes << " bytes; nothing planted";
    return 0;
  }
  // The lists start after the class words, so both can be filled in one pass, each class word
  // taking the address reached so far.
  uint32_t at = k_scenery_table_at + 4 * uint32_t(classes.size());
  for (uint32_t c = 0; c < classes.size(); c++) {
    plant32(k_scenery_table_at + 4 * c, at);
    for (const auto& list : classes[c]) {
      // An empty list still writes its count of 0, which keeps the later layers of the class in
      // their places. The number of layers is not stored.
      plant16(at, uint16_t(list.size()));
      at += 2;
      for (int16_t offset : list) {
        plant16(at, uint16_t(offset));
        at += 2;
      }
    }
  }
  // No course word is set to this address; the caller has to pass it on. The table lies beyond the
  // grid's rows and cells, so the two can be planted in either order.
  return k_scenery_table_at;
}

}  // namespace kt_test
