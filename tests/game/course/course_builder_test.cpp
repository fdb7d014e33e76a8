// The synthetic-course builder, read back from guest memory by the course
// layouts themselves (the course words, the cell table and polygon lists,
// the 64-byte quads, the 28-byte path rows, the sections, the lane and
// checkpoint lists): the routines that will read a course see exactly this.
#include "tests/support/game/course_builder.h"

#include <gtest/gtest-spi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::course_builder;
using kt_test::flat_quad;
using kt_test::ground_polygon;
using kt_test::path_row;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
namespace map = kt_test::course_map;

constexpr double k_pi = 3.14159265358979323846;

float f32_at(uint32_t address) { return std::bit_cast<float>(peek32(address)); }

// The cell rule, written out again here so that the builder's copy of it
// is checked against a second one: round to nearest (ties to even), offset
// by 1024, 16-unit cells, wrapped by the & 127.
uint32_t cell_of(float x, float z) {
  // Clamping to the 32-bit range comes before the integer conversion, and the 64-bit sum keeps the
  // offset from overflowing. For 1e10 the clamped 2147483647 plus 1024, shifted right by 4, is
  // 134217791, and & 127 leaves 63.
  auto line = [](float v) {
    const double rounded = std::clamp(std::nearbyint(double(v)), -2147483648.0, 2147483647.0);
    return uint32_t(int64_t(rounded) + 1024) >> 4 & 127;
  };
  // The column fills the low seven bits and the row the next seven, so a cell number is column +
  // 128 * row.
  return line(x) | line(z) << 7;
}

// The entries of a cell's list, through the cell table and list words.
std::vector<uint32_t> cell_entries(uint32_t cell) {
  const uint32_t lists = peek32(map::k_lists_word);
  // The cell table holds 16-bit indices counted in words, not bytes, hence the factor 4. The list
  // found there starts with its entry count.
  const uint32_t list = lists + 4 * peek16(peek32(map::k_cell_table_word) + 2 * cell);
  std::vector<uint32_t> entries;
  for (uint32_t i = 0; i < peek32(list); i++) entries.push_back(peek32(list + 4 + 4 * i));
  return entries;
}

// The cells whose lists name the polygon; a list names it once at most.
std::set<uint32_t> cells_listing(uint32_t polygon) {
  // Every cell of the grid is searched, so a polygon listed somewhere it does not belong shows up
  // as well as one that is absent.
  std::set<uint32_t> cells;
  for (uint32_t c = 0; c < kt_test::k_grid_cells; c++) {
    for (uint32_t e : cell_entries(c)) {
      // The low 16 bits of an entry are the polygon number. The upper half carries flags and must
      // be masked off before comparing.
      if ((e & 0xFFFF) == polygon) {
        EXPECT_TRUE(cells.insert(c).second) << "cell " << c << " lists it twice";
      }
    }
  }
  return cells;
}

uint32_t quad_at(uint32_t polygon) { return peek32(map::k_quads_word) + 64 * polygon; }

// The ground code's inside test over the quad's corners: outside as soon as
// the point lies left of an edge, each product rounded to single precision.
bool inside_quad(uint32_t polygon, float x, float z) {
  // A quad record starts with four x, z pairs of 8 bytes each, followed by the four corner heights
  // from +32.
  const uint32_t q = quad_at(polygon);
  for (uint32_t k = 0; k < 4; k++) {
    const uint32_t n = (k + 1) % 4;
    const float xk = f32_at(q + 8 * k), zk = f32_at(q + 8 * k + 4);
    const float xn = f32_at(q + 8 * n), zn = f32_at(q + 8 * n + 4);
    const float side = float((xn - xk) * (z - zk)) - float((x - xk) * (zn - zk));
    // Zero means the point is on the edge's line and does not exclude it, so a corner shared by
    // four quads is inside all four. For the edge from (0, 16) to (16, 16), the point (8, 8) gives
    // 16 * -8 = -128 and stays in, while (8, 20) gives 64 and is out.
    if (side > 0.0f) return false;
  }
  return true;
}

bool listed(const std::vector<uint32_t>& entries, uint32_t polygon) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](uint32_t e) { return (e & 0xFFFF) == polygon; });
}

// ---- the ground grid -------------------------------------------------------------------------

class CourseBuilder : public kt_test::GuestTest {};

TEST_F(CourseBuilder, FlatSquareCellUnderAPointListsEveryQuadUnderIt) {
  constexpr float k_height = 2.5f;
  // The square reaches 64 units either way from the origin in 16-unit quads, which makes 8 by 8,
  // or 64 polygons.
  ASSERT_TRUE(course_builder::flat_square(64, 16, k_height).plant());
  const uint32_t attributes = peek32(map::k_attributes_word);
  const uint32_t patches = peek32(map::k_patches_word);
  // Inside a quad, on an edge, on a corner shared by four, on the square's
  // rim, and at .5 ties that round into the next cell.
  const float points[][2] = {{0.3f, 0.3f},    {-63.9f, 63.9f}, {16, 16},        {15.5f, -0.5f},
                             {-8.5f, 40.25f}, {64, -64},       {-47.5f, 31.5f}, {63.99f, 0}};
  for (const auto& p : points) {
    SCOPED_TRACE(testing::Message() << "point " << p[0] << ", " << p[1]);
    const std::vector<uint32_t> entries = cell_entries(cell_of(p[0], p[1]));
    ASSERT_FALSE(entries.empty());
    // The test runs one way only: a quad containing the point must be listed. A listed quad need
    // not contain the point, since cells also list quads that merely reach into them.
    for (uint32_t polygon = 0; polygon < 64; polygon++) {
      if (inside_quad(polygon, p[0], p[1])) {
        EXPECT_TRUE(listed(entries, polygon)) << polygon;
      }
    }
    for (uint32_t e : entries) {
      const uint32_t polygon = e & 0xFFFF;
      // No flags were asked for, so the upper half of each entry has to be zero.
      EXPECT_EQ(e >> 16, 0u);
      EXPECT_EQ(peek8(attributes + polygon) & 31, kt_test::k_kind_road);
      for (uint32_t k = 0; k < 4; k++) {
        EXPECT_EQ(f32_at(quad_at(polygon) + 32 + 4 * k), k_height);
        // A patch record is four normals of 12 bytes, and +4 is the y part. On a level square each
        // normal points straight up.
        EXPECT_EQ(f32_at(patches + 48 * polygon + 12 * k + 4), 1.0f);
      }
      EXPECT_EQ(f32_at(quad_at(polygon) + 52), k_height);  // the reference height
    }
  }
  // The quad under an inside point is the one its column and row number.
  EXPECT_TRUE(listed(cell_entries(cell_of(-8.5f, 40.25f)), 3 + 8 * 6));
  // Column (-8.5 + 64) / 16 is 3 and row (40.25 + 64) / 16 is 6 after dropping fractions, and
  // eight quads make a row, so this is polygon 51.
  EXPECT_TRUE(inside_quad(3 + 8 * 6, -8.5f, 40.25f));
}

TEST_F(CourseBuilder, CellRuleRoundsTiesToEvenAndWraps) {
  struct point_case {
    float x, z;
    uint32_t cell;
  };
  // Both 15.5 and 16.5 round to 16, giving (16 + 1024) / 16 = 65. 14.5 rounds down to 14 and stays
  // in 64, and -1025.5 rounds to -1026, whose line -1 wraps to 127.
  const point_case points[] = {
      {-1024, -1024, 0},
      {1023.4f, -1024, 127},
      {1024, -1024, 0},
      {-1024.5f, 0, 64 << 7},
      {-1025.5f, 0, 127 | 64 << 7},
      {15.5f, 16.5f, 65 | 65 << 7},
      {14.5f, -1008.5f, 64 | 1 << 7},
      {1e10f, 0, 63 | 64 << 7},
  };
  for (const point_case& p : points) {
    // The builder's rule and the local copy are each held to the written-out number, so an error
    // shared by both would still fail.
    EXPECT_EQ(course_builder::cell(p.x, p.z), p.cell) << p.x << ", " << p.z;
    EXPECT_EQ(cell_of(p.x, p.z), p.cell) << p.x << ", " << p.z;
  }

  // A polygon is listed in every cell a point of its corner box rounds into.
  struct box_case {
    const char* name;
    float x0, x1, z0, z1;
    std::vector<uint32_t> columns, rows;
  };
  // An empty column list stands for all 128. The last box is 2200 units wide, more than the grid's
  // 128 * 16 = 2048, so it wraps right round.
  const box_case boxes[] = {
      {"inside one cell", 0, 14.5f, 0, 1, {64}, {64}},
      {"an upper tie rounds into the next cell", 0, 15.5f, 0, 1, {64, 65}, {64}},
      {"a lower tie rounds to even, onto the grid", -1024.5f, -1020, 0, 1, {0}, {64}},
      {"past the lower edge wraps to the last column", -1025.5f, -1020, 0, 1, {127, 0}, {64}},
      {"past the upper edge wraps to the first column", 1016, 1032, 0, 1, {127, 0}, {64}},
      {"rows wrap as columns do", 0, 1, -1025.5f, -1008, {64}, {127, 0, 1}},
      {"a box wider than the grid lists every column", -1100, 1100, 0, 1, {}, {64}},
  };
  for (const box_case& b : boxes) {
    SCOPED_TRACE(b.name);
    // Each case plants a whole course, so guest memory is cleared first to keep the previous
    // case's lists out of the result.
    kt_test::reset_board();
    ASSERT_TRUE(course_builder().polygon(flat_quad(b.x0, b.z0, b.x1, b.z1, 0)).plant());
    std::set<uint32_t> expected;
    for (uint32_t row : b.rows) {
      for (uint32_t col = 0; col < 128; col++) {
        const bool wanted =
            b.columns.empty() || std::count(b.columns.begin(), b.columns.end(), col);
        if (wanted) expected.insert(col | row << 7);
      }
    }
    // The sets must match exactly, so one cell too many fails just as one too few does.
    EXPECT_EQ(cells_listing(0), expected);
  }
}

TEST_F(CourseBuilder, ChosenCellsAndEntryFlags) {
  constexpr uint32_t k_flags =
      kt_test::k_entry_three_sided | kt_test::k_entry_split | kt_test::k_entry_take_at_once;
  // The flagged polygon is the second one added, so it is number 1, and its entry should read 1 in
  // the low half with the flags above it.
  ground_polygon flagged = flat_quad(32, 32, 48, 48, 1);
  flagged.entry_flags = k_flags;
  ASSERT_TRUE(course_builder()
                  .polygon(flat_quad(0, 0, 16, 16, 0))
                  .polygon(flagged)
                  .polygon(flat_quad(-16, -16, 0, 0, 0))
                  .in_cells(0, {5, 300, 5})  // a cell named twice lists it once
                  .in_cells(2, {})
                  .plant());
  EXPECT_EQ(cells_listing(0), (std::set<uint32_t>{5, 300}));
  // Naming an empty set of cells is a choice of its own: the polygon is listed nowhere, instead of
  // falling back to the cells its box touches.
  EXPECT_TRUE(cells_listing(2).empty());
  const std::vector<uint32_t> entries = cell_entries(cell_of(40, 40));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], 1u | k_flags);
}

TEST_F(CourseBuilder, HoleCellListsNothingAndItsNeighboursStillDo) {
  ASSERT_TRUE(course_builder::hole_cell(64, 16, 0, 8.3f, -20).plant());
  // Here x 8.3 falls in column 64 and z -20 in row 62. That cell covers z -32 to -17 before
  // rounding, so steps of 16 reach a different cell each time.
  const uint32_t hole = cell_of(8.3f, -20);
  EXPECT_TRUE(cell_entries(hole).empty());
  // All eight neighbours lie well within the 64-unit square, so each must still list some ground.
  for (int dz = -1; dz <= 1; dz++) {
    for (int dx = -1; dx <= 1; dx++) {
      if (dx || dz) {
        EXPECT_FALSE(cell_entries(cell_of(8.3f + 16 * dx, -20.0f + 16 * dz)).empty());
      }
    }
  }
}

TEST_F(CourseBuilder, HolePolygonIsInTheTablesButInNoList) {
  constexpr uint32_t k_missing = 27;  // column 3, row 3 of 8
  ASSERT_TRUE(course_builder::hole_polygon(64, 16, 4, k_missing).plant());
  EXPECT_TRUE(cells_listing(k_missing).empty());
  // Column 3 starts at -64 + 3 * 16 = -16. The record stays in the table, so the polygons after it
  // keep their numbers.
  EXPECT_EQ(f32_at(quad_at(k_missing)), -16.0f);  // corner 0 x
  EXPECT_EQ(f32_at(quad_at(k_missing) + 32), 4.0f);
  // Nothing listed under its middle contains that point: a probe finds no ground.
  for (uint32_t e : cell_entries(cell_of(-8, -8)))
    EXPECT_FALSE(inside_quad(e & 0xFFFF, -8, -8)) << e;
  // The next polygon is still listed, which shows that just the chosen one was taken out.
  EXPECT_FALSE(cells_listing(k_missing + 1).empty());
}

// ---- the ring ------------------------------------------------------------------------------

struct ring_case {
  uint32_t rows;
  float radius, half_width, height;
  std::vector<uint32_t> checkpoints;  // checkpoints 1..n - 1
};

// Only the fields the ring tests compare are read back; the rest keep their defaults. Rows are 28
// bytes, with the heading at +18 and the quad number at +26.
path_row row_at(uint32_t address) {
  path_row r;
  r.x = f32_at(address);
  r.y = f32_at(address + 4);
  r.z = f32_at(address + 8);
  r.heading4 = peek16(address + 18);
  r.quad = peek16(address + 26);
  return r;
}

// The heading of a move from a to b, in 16-bit angle units.
double heading_units(double ax, double az, double bx, double bz) {
  // The differences are taken from b to a, so a move towards -z has heading 0 and one towards -x
  // has 16384, a quarter turn.
  return std::atan2(ax - bx, az - bz) * 32768.0 / k_pi;
}

// This brings a difference into the range of half a turn either way. A heading of 65535 against 0
// then counts as 1 unit apart, not 65535.
double wrapped(double units) { return std::remainder(units, 65536.0); }

bool same_row_bytes(uint32_t a, uint32_t b) {
  for (uint32_t i = 0; i < kt_test::k_row_bytes; i += 4) {
    if (peek32(a + i) != peek32(b + i)) return false;
  }
  return true;
}

// The centre path must carry one copied row before row 0 and two after the last, so code can look
// behind and ahead across the line without wrapping its index.
void expect_rows_close_the_loop(const ring_case& c) {
  const int32_t n = int32_t(peek32(map::k_course_length));
  ASSERT_EQ(n, int32_t(c.rows));
  const uint32_t centre = peek32(map::k_centre_rows_word);
  EXPECT_EQ(peek32(peek32(map::k_lane_list_word)), centre);  // lane entry 0
  EXPECT_TRUE(same_row_bytes(centre + 28 * n, centre));      // the line is row 0
  EXPECT_TRUE(same_row_bytes(centre + 28 * (n + 1), centre + 28));
  EXPECT_TRUE(same_row_bytes(centre - 28, centre + 28 * (n - 1)));
  // Rows lie evenly on a circle, so neighbours are 2 * radius * sin(pi / rows) apart. Eight rows
  // at radius 300 give about 229.6.
  const double chord = 2 * c.radius * std::sin(k_pi / c.rows);
  for (int32_t r = 0; r < n; r++) {
    const path_row here = row_at(centre + 28 * r), next = row_at(centre + 28 * (r + 1));
    // For row 0 this reads the copy at row -1, which the checks above have already matched to the
    // last row.
    const path_row before = row_at(centre + 28 * (r - 1));
    ASSERT_EQ(here.quad, uint32_t(r));
    EXPECT_NEAR(std::hypot(next.x - here.x, next.z - here.z), chord, 1e-3 * chord) << r;
    EXPECT_EQ(here.y, c.height);
    // The row's heading is the way the path runs through it.
    const double along = heading_units(before.x, before.z, next.x, next.z);
    // The row stores a quarter of the heading, so the value read back moves in steps of 4 units,
    // and the tolerance is one such step.
    EXPECT_NEAR(wrapped(4.0 * here.heading4 - along), 0, 4) << r;
  }
}

// Node r's section and quad r span rows r to r + 1, corners 0 and 1 across
// the back, 2 and 3 across the front, 1 and 2 on the right.
void expect_sections_under_the_rows(const ring_case& c) {
  const uint32_t centre = peek32(map::k_centre_rows_word);
  const uint32_t sections = peek32(map::k_road_sections_word);
  const uint32_t nodes = peek32(map::k_node_table_word);
  for (uint32_t r = 0; r < c.rows; r++) {
    SCOPED_TRACE(testing::Message() << "node " << r);
    // The last node takes its next row from the copy of row 0, so the final section is checked to
    // close the ring.
    const path_row here = row_at(centre + 28 * r), next = row_at(centre + 28 * (r + 1));
    const uint32_t s = sections + 64 * r, q = quad_at(r);
    float corner[4][3];
    for (uint32_t k = 0; k < 4; k++) {
      for (uint32_t a = 0; a < 3; a++) corner[k][a] = f32_at(s + 12 * k + 4 * a);
      // The section and the quad describe the same piece of road. Their corner x and z must be
      // equal bit for bit, not just near.
      EXPECT_EQ(f32_at(q + 8 * k), corner[k][0]);
      EXPECT_EQ(f32_at(q + 8 * k + 4), corner[k][2]);
      EXPECT_EQ(f32_at(q + 32 + 4 * k), c.height);
    }
    // The path runs down the middle of the road: the back edge is centred on this row and the
    // front edge on the next.
    EXPECT_NEAR((corner[0][0] + corner[1][0]) / 2, here.x, 1e-3);
    EXPECT_NEAR((corner[0][2] + corner[1][2]) / 2, here.z, 1e-3);
    EXPECT_NEAR((corner[3][0] + corner[2][0]) / 2, next.x, 1e-3);
    EXPECT_NEAR((corner[3][2] + corner[2][2]) / 2, next.z, 1e-3);
    // The placement's normal (P1 - P2) x (P1 - P0) points up on flat road.
    const double ax = corner[1][0] - corner[0][0], az = corner[1][2] - corner[0][2];
    const double bx = corner[1][0] - corner[2][0], bz = corner[1][2] - corner[2][2];
    // This is the y part of that cross product: b is P1 - P2 and a is P1 - P0, giving bz * ax - bx
    // * az. Corners listed the other way round would turn it negative.
    EXPECT_GT(bz * ax - bx * az, 0);
    EXPECT_EQ(peek16(nodes + 4 * r), r);
    EXPECT_EQ(peek8(peek32(map::k_attributes_word) + r) & 31, kt_test::k_kind_road);
    // The midpoint is worked out in double and rounded once, then used for both the inside test
    // and the cell lookup, so both see the same point.
    const float mx = float((double(here.x) + next.x) / 2),
                mz = float((double(here.z) + next.z) / 2);
    EXPECT_TRUE(inside_quad(r, mx, mz));
    EXPECT_TRUE(listed(cell_entries(cell_of(mx, mz)), r));
    // A quad's direction at +62 is in full angle units, so unlike the row heading it is not
    // multiplied by 4. It follows the chord from this row to the next.
    EXPECT_NEAR(wrapped(peek16(q + 62) - heading_units(here.x, here.z, next.x, next.z)), 0, 4);
  }
}

void expect_lanes_and_checkpoints(const ring_case& c) {
  const uint32_t lanes = peek32(map::k_lane_list_word);
  const uint32_t points = peek32(map::k_lane_points_word);
  for (uint32_t e = 0; e < kt_test::k_lane_entries; e++) {
    // A lane list entry is 8 bytes and begins with the address of its rows, while the point list
    // has a plain 4-byte address for each lane.
    const uint32_t table = peek32(lanes + 8 * e), lane_points = peek32(points + 4 * e);
    // Each lane is a circle of its own, shifted from the centre line by a share of the half width.
    const double radius = c.radius + course_builder::k_ring_lane_offsets[e] * c.half_width;
    // The bound is inclusive because the row after the last one, back at the line, has to be there
    // in both the rows and the points.
    for (uint32_t i = 0; i <= c.rows; i++) {
      const path_row r = row_at(table + 28 * i);
      EXPECT_NEAR(std::hypot(r.x, r.z), radius, 1e-3 * radius) << e << ", " << i;
      EXPECT_EQ(f32_at(lane_points + 8 * i), r.x) << e << ", " << i;
      EXPECT_EQ(f32_at(lane_points + 8 * i + 4), r.z) << e << ", " << i;
    }
  }
  const uint32_t list = peek32(map::k_checkpoints_word);
  const uint32_t count = peek32(list);
  // The count includes the start line, which has no entry in the case's list. A wrong count stops
  // here, before it could index past that list below.
  ASSERT_EQ(count, c.checkpoints.size() + 1);
  for (uint32_t j = 1; j < count; j++)
    EXPECT_EQ(peek32(list + 4 * j), c.checkpoints[count - j - 1]) << j;
}

TEST_F(CourseBuilder, RingRowsCloseTheLoopOverItsSections) {
  // Unless told otherwise, a ring gets checkpoints at its quarters where the rows divide evenly:
  // 2340 rows give 585, 1170 and 1755. The smallest ring allowed and the largest are both here.
  const ring_case cases[] = {
      {3, 100, 8, 0, {1, 2}},
      {8, 300, 12, 5.5f, {2, 4, 6}},
      {100, 500, 16, -3, {25, 50, 75}},
      {kt_test::k_max_rows, 900, 10, 0, {585, 1170, 1755}},
  };
  for (const ring_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows");
    kt_test::reset_board();
    ASSERT_TRUE(course_builder::ring(c.rows, c.radius, c.half_width, c.height).plant());
    expect_rows_close_the_loop(c);
    expect_sections_under_the_rows(c);
    expect_lanes_and_checkpoints(c);
  }
}

TEST_F(CourseBuilder, PlantedCheckpointsCountTheLineAndRunBackwards) {
  ASSERT_TRUE(course_builder::ring(16, 200, 8, 0).checkpoints({5, 9, 13}).plant());
  // The first word is the count, line included, so three checkpoints give 4. Entry j then holds
  // checkpoint 4 - j.
  const uint32_t list = peek32(map::k_checkpoints_word);
  EXPECT_EQ(peek32(list), 4u);
  EXPECT_EQ(peek32(list + 4), 13u);  // checkpoint 3
  EXPECT_EQ(peek32(list + 8), 9u);
  EXPECT_EQ(peek32(list + 12), 5u);  // checkpoint 1
}

TEST_F(CourseBuilder, GridStartAndLaneRecordsOfTheCourse) {
  constexpr uint8_t k_course = 2;
  // The builder is kept in a variable because its address accessors are compared with the planted
  // words at the end.
  course_builder b = course_builder::ring(8, 300, 12, 0);
  b.course(k_course)
      .grid({3, 1, -2, 1.5f})
      .grid({4, 2, 0, 2.0f})
      .start({1, 4, 2, 3})
      .demo_lane(1)
      .lane_word(2, 0x55)
      .sight_zones({3, 7})
      .length(7);
  ASSERT_TRUE(b.plant());
  EXPECT_EQ(peek8(map::k_course_byte), k_course);
  // The ring has 8 rows, so reading 7 shows that a length given by hand wins over the row count.
  EXPECT_EQ(peek32(map::k_course_length), 7u);
  // The course number picks a table address, and each grid slot in the table is 36 bytes, so this
  // is the second slot.
  const uint32_t slot1 = peek32(map::k_grid_tables + 4 * k_course) + 36;
  EXPECT_EQ(peek8(slot1), 4u);
  EXPECT_EQ(peek32(slot1 + 12), 2u);
  EXPECT_EQ(peek32(slot1 + 16), 0u);
  EXPECT_EQ(f32_at(slot1 + 20), 2.0f);
  // Stepping back one slot reads the first one's -2, which shows that negative values are stored
  // as signed 32-bit words.
  EXPECT_EQ(peek32(slot1 - 36 + 16), uint32_t(-2));
  const uint32_t start = map::k_start_bytes + 8 * k_course;
  // The four start values are single bytes in the order given, read here as one big-endian word.
  EXPECT_EQ(peek32(start), 0x01040203u);
  const uint32_t lanes = peek32(map::k_lane_list_word);
  // The demo lane is stored as the address of the lane's rows, the same address as in lane entry
  // 1, not as a lane number.
  EXPECT_EQ(peek32(map::k_demo_lanes + 4 * k_course), peek32(lanes + 8));
  EXPECT_EQ(peek32(lanes + 8 * 2 + 4), 0x55u);
  const uint32_t sight = peek32(map::k_sight_table_word);
  EXPECT_EQ(peek32(sight), 2u);
  EXPECT_EQ(peek16(sight + 4), 3u);
  EXPECT_EQ(peek16(sight + 6), 7u);
  // Every table lies in the builder's area, where its accessor says.
  const uint32_t words[] = {
      map::k_node_rows_word,   map::k_cell_table_word,  map::k_attributes_word,
      map::k_lists_word,       map::k_quads_word,       map::k_walls_word,
      map::k_patches_word,     map::k_sight_table_word, map::k_lane_list_word,
      map::k_node_table_word,  map::k_checkpoints_word, map::k_road_sections_word,
      map::k_lane_points_word, map::k_centre_rows_word};
  for (uint32_t w : words) {
    EXPECT_GE(peek32(w), map::k_area) << std::hex << w;
    EXPECT_LT(peek32(w), map::k_area_end) << std::hex << w;
  }
  // Indices other than 0 are used so that the accessors' record sizes are checked too, and row -1
  // shows that the copied row before the path can be reached.
  EXPECT_EQ(peek32(map::k_quads_word) + 64 * 5, b.quad(5));
  EXPECT_EQ(peek32(map::k_centre_rows_word) - 28, b.row_address(-1));
  EXPECT_EQ(peek32(map::k_road_sections_word) + 64 * 3, b.section_address(3));
}

TEST_F(CourseBuilder, RecordFieldsSitAtTheirOffsets) {
  // Nearly every field gets a value of its own, so two swapped fields or a shifted offset cannot
  // pass. The record under test is the second of its kind, which brings the record size into play.
  ground_polygon g = flat_quad(0, 0, 16, 16, 3);
  g.attribute = 5 | kt_test::k_attribute_no_kind;
  g.wall = 0x0A;
  g.word60 = 0x1234;
  g.direction = 0xC000;
  g.normal[2] = {0.25f, 0.5f, 0.75f};
  g.node = 17;
  g.side = 0x0102;
  kt_test::road_section s;
  s.corner[3] = {-1, -2, -3};
  s.tail = {1, 2, 3, 4};
  const path_row first{1, 2, 3, 0.5f, 0x0102, 0x0304, 0x0506, 0x0708, -9, 0x0A0B};
  const path_row second{10, 20, 30}, third{100, 200, 300};
  course_builder b;
  b.polygon(flat_quad(-16, 0, 0, 16, 0)).polygon(g).section({}).section(s);
  b.row(first).row(second).row(third).lane(3, {third, first, second});
  ASSERT_TRUE(b.plant());

  const uint32_t q = quad_at(1);
  EXPECT_EQ(f32_at(q + 8 * 1), 0.0f);       // corner 1 x
  EXPECT_EQ(f32_at(q + 8 * 1 + 4), 16.0f);  // corner 1 z
  EXPECT_EQ(f32_at(q + 8 * 2), 16.0f);      // corner 2 x
  EXPECT_EQ(f32_at(q + 48), 8.0f);          // reference x
  EXPECT_EQ(f32_at(q + 56), 8.0f);          // reference z
  // Two 16-bit fields share this word, the one at +60 in the upper half and the direction in the
  // lower.
  EXPECT_EQ(peek32(q + 60), 0x1234C000u);   // +60, then the direction
  EXPECT_EQ(peek8(peek32(map::k_attributes_word) + 1), 0x25u);
  EXPECT_EQ(peek8(peek32(map::k_walls_word) + 1), 0x0Au);
  // The offset is one whole 48-byte patch, then two 12-byte normals, then 8 bytes to z.
  EXPECT_EQ(f32_at(peek32(map::k_patches_word) + 48 + 24 + 8), 0.75f);  // normal 2 z
  // Node 17 is 0x11 in the upper half of the word, with the side value below it.
  EXPECT_EQ(peek32(peek32(map::k_node_table_word) + 4), 0x00110102u);
  const uint32_t section = peek32(map::k_road_sections_word) + 64;
  EXPECT_EQ(f32_at(section + 36 + 4), -2.0f);  // corner 3 y
  EXPECT_EQ(peek32(section + 48), 1u);
  EXPECT_EQ(peek32(section + 60), 4u);

  const uint32_t row = peek32(map::k_centre_rows_word);
  // The last word packs -9 as 0xFFF7 above 0x0A0B, so a signed field must not spill into its
  // neighbour.
  const uint32_t words[] = {0x3F800000, 0x40000000, 0x40400000, 0x3F000000,
                            0x01020304, 0x05060708, 0xFFF70A0B};
  for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(peek32(row + 4 * i), words[i]) << "row word " << i;
  EXPECT_EQ(peek32(map::k_course_length), 3u);
  // With three rows, the row before the first is the third, whose x is 100, and row 4 is 4 - 3 =
  // 1, whose x is 10.
  EXPECT_EQ(f32_at(row - 28), 100.0f);     // row -1 repeats row 2
  EXPECT_EQ(f32_at(row + 28 * 4), 10.0f);  // row 4 repeats row 1
  const uint32_t lane = peek32(peek32(map::k_lane_list_word) + 8 * 3);
  // Lane 3 was given the rows in another order, third, first, second, so its row 1 is the first
  // row, with x of 1.
  EXPECT_EQ(f32_at(lane + 28), 1.0f);
  // A lane without rows shares the centre path's table instead of getting a copy.
  EXPECT_EQ(peek32(peek32(map::k_lane_list_word) + 8), row);  // entry 1 has no rows of its own
  const uint32_t points = peek32(peek32(map::k_lane_points_word) + 4 * 3);
  EXPECT_EQ(f32_at(points + 8 * 2 + 4), 30.0f);  // lane 3's point 2: z of its row 2
  EXPECT_EQ(f32_at(points + 8 * 3), 100.0f);     // point 3 (the line) is point 0
}

// ---- what does not fit ---------------------------------------------------------------------

TEST_F(CourseBuilder, CourseThatDoesNotFitFailsAndPlantsNothing) {
  struct misfit_case {
    const char* name;
    const char* reason;  // what the failure names
    std::function<course_builder()> make;
  };
  // The square sizes are picked so that different limits give way. Quads of 8 units make 65536
  // polygons, which 16 bits can still number, so the area runs out; quads of 7.9 make 260 * 260 =
  // 67600, too many to number. Quads of 16 are fewer, but each reaches four cells, and 65536
  // entries plus the counts outgrow a 16-bit index.
  const misfit_case cases[] = {
      {"polygons past the area", "past the area",
       [] { return course_builder::flat_square(1024, 8, 0); }},
      {"more polygons than a u16 numbers", "67600 polygons",
       [] { return course_builder::flat_square(1024, 7.9f, 0); }},
      {"lists past the u16 list index", "u16 list index",
       [] { return course_builder::flat_square(1024, 16, 0); }},
      {"row offsets past a u16", "2341 rows",
       [] {
         course_builder b;
         // The inclusive bound adds one row more than allowed. 2341 rows of 28 bytes are 65548
         // bytes, past 65535, while 2340 rows are 65520 and fit.
         for (uint32_t r = 0; r <= kt_test::k_max_rows; r++) b.row({});
         return b;
       }},
      {"a ring of two rows", "a ring of 2 rows", [] { return course_builder::ring(2, 100, 8, 0); }},
      {"33 checkpoints", "33 checkpoints",
       [] {
         // The line counts as a checkpoint, so 32 given ones make 33.
         return course_builder::ring(64, 300, 8, 0).checkpoints(std::vector<uint32_t>(32, 1));
       }},
      {"a lane shorter than the centre path", "lane entry 1 has 7 rows",
       [] { return course_builder::ring(8, 300, 8, 0).lane(1, std::vector<path_row>(7)); }},
      {"a lane entry past the list", "lane entry 4",
       [] { return course_builder::ring(8, 300, 8, 0).lane(4, {}); }},
      {"a cell past the grid", "cell 16384",
       [] { return course_builder::flat_square(16, 16, 0).in_cells(0, {16384}); }},
  };
  // Guest words the builder would write outside its area.
  const uint32_t watched[] = {0x104F0C,           0x104F10,          0x104F14,          0x104F18,
                              0x104F1C,           0x104F20,          0x104F24,          0x104F28,
                              0x104F2C,           0x104F30,          0x104F34,          0x104F38,
                              0x104F44,           0x104F60,          0x104F64,          0x105508,
                              map::k_grid_tables, map::k_demo_lanes, map::k_start_bytes};
  constexpr uint32_t k_sentinel = 0xA5C3A5C3;
  const std::vector<uint8_t> fill(map::k_area_end - map::k_area, 0xA5);
  for (const misfit_case& c : cases) {
    kt_test::reset_board();
    // The whole area is filled after the reset, so even a partly written table would leave a
    // visible change.
    kt_test::plant_bytes(map::k_area, fill.data(), uint32_t(fill.size()));
    for (uint32_t w : watched) kt_test::plant32(w, k_sentinel);
    // The course is built outside the expected failure below. A builder call that failed here
    // would fail the test, so the refusal has to come from plant.
    const course_builder b = c.make();
    bool planted = true;
    // Outside the trace, whose text would join the failure's message.
    EXPECT_NONFATAL_FAILURE(planted = b.plant(), c.reason);
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(planted);
    for (uint32_t w : watched) EXPECT_EQ(peek32(w), k_sentinel) << std::hex << w;
    uint32_t changed = 0;
    // Changed words are counted and checked once, so a builder that did write would give a single
    // failure with a number instead of one message for every word.
    for (uint32_t a = map::k_area; a < map::k_area_end; a += 4) changed += peek32(a) != 0xA5A5A5A5;
    EXPECT_EQ(changed, 0u);
  }
}

}  // namespace
