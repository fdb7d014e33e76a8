// The props on a flat course with a unit box prop: the pool's limit, the
// knock search (reach, chain order, the throw of a car moving away, the
// sound), the hold bit, a knocked prop coming back to rest, and the
// scenery list.
#include "game/course/props.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "game/cars/contacts.h"
#include "game/cars/rigid_body.h"
#include "game/system/sound_queue.h"
#include "runtime/core/hash.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/guest_ram.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/object_rig.h"

namespace {

using kt_test::car_record;
using kt_test::course_builder;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

using vec = std::array<double, 3>;

constexpr uint32_t k_spec = 0x300000;
constexpr uint32_t k_objects = 0x310000;  // object records, 0x80 bytes each
constexpr uint32_t k_stack = 0x3F0000;
constexpr uint32_t k_prop_id = 0x123;
constexpr uint32_t k_knock_sound = 0xABCDE;
constexpr float k_reach = 4.0f;

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_vec(uint32_t address, const vec& v) {
  for (int i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
vec peek_vec(uint32_t address) {
  return {peek_f(address), peek_f(address + 4), peek_f(address + 8)};
}

uint32_t object(uint32_t n) { return k_objects + 0x80 * n; }

class CourseProps : public kt_test::ObjectRig {
 protected:
  void SetUp() override {
    ObjectRig::SetUp();
    props_reset();
    push_list_reset();
    sound_queue_reset();
    kt_ctx.msr &= ~k_msr_ee;
    kt_ctx.r[1] = k_stack;
    ASSERT_TRUE(course_builder::flat_square(64, 16, 0.0f).plant());
    kt_test::plant_ground_constants(-777.0f, 1.0e6f);
    plant_f(0x77CFC, 0.02);    // gravity
    plant_f(0x896C8, 0.05);    // rest speed
    plant_f(0x77D00, 0.02);    // rest spin
    plant_f(0x896CC, 0x1p-20); // the solver's tolerance
    plant_f(0x6ED34, 0.015625);
    plant_f(0x6ED38, k_reach);
    plant_f(0x6ED3C, 2.0);
    plant_f(0x6ED40, 0.5);
    plant_f(0x6ED44, 0.25);
    plant_f(0x6ED48, 0.5);
    plant_f(0x6ED4C, 0.125);
    plant_f(0x6ED50, 0.0078125);
    plant_spec(0.25f);
    plant32(k_race_cars, 1);
    plant8(k_state_running, k_state_sounds);
    plant32(k_queue_control, 0);
    plant32(k_queue_ring, 0);
  }
  void TearDown() override { sound_queue_reset(); }

  // A unit box (corners at +-0.5 about its centre, which lies 0.5 above the
  // object's origin), mass and inertia 1.
  static void plant_spec(float restitution) {
    plant32(k_spec + k_prop_spec_object, k_prop_id);
    plant32(k_spec + k_prop_spec_knock_sound, k_knock_sound);
    plant32(k_spec + k_prop_spec_wall_cue, 0x77);
    for (uint32_t a = 0; a < 4; a++) plant_f(k_spec + k_prop_spec_mass + 4 * a, 1.0);
    plant_f(k_spec + k_prop_spec_restitution, restitution);
    plant_f(k_spec + k_prop_spec_friction, 0.5);
    plant_vec(k_spec + k_prop_spec_centre, {0, 0.5, 0});
    plant32(k_spec + k_prop_spec_box + k_box_count, 8);
    for (uint32_t i = 0; i < 8; i++) {
      plant_vec(k_spec + k_prop_spec_box + k_box_corners + 12 * i,
                {i & 1 ? 0.5 : -0.5, i & 2 ? 0.5 : -0.5, i & 4 ? 0.5 : -0.5});
    }
  }

  // Object n, a prop at (x, 0, z), started.
  static uint32_t start_prop(uint32_t n, float x, float z) {
    const uint32_t o = object(n);
    for (uint32_t b = 0; b < 0x80; b += 4) plant32(o + b, 0);
    plant32(o + k_cobj_object, k_spec);
    plant_f(o + k_cobj_position, x);
    plant_f(o + k_cobj_position + 8, z);
    run(k_fn_prop_start, o);
    return o;
  }
  static uint32_t record_of(uint32_t o) { return peek32(o + k_cobj_prop); }
  static uint32_t body_of(uint32_t o) { return record_of(o) + k_prop_body; }

  // Car i of a chain from the player car, upright, at (x, 0.5, z).
  static uint32_t plant_car(uint32_t i, float x, float z, float vx = 0, float pace = 0) {
    const uint32_t car = k_player + k_car_record_bytes * i;
    car_record c;
    c.u32(k_car_flags, k_car_flag_active | k_car_flag_rotation_valid)
        .f32(k_car_x, x).f32(k_car_y, 0.5f).f32(k_car_z, z)
        .f32(k_car_vx, vx).f32(k_car_pace, pace)
        .f32(k_car_rotation, 1).f32(k_car_rotation + 16, 1).f32(k_car_rotation + 32, 1);
    c.plant(car);
    return car;
  }

  uint32_t sounds() { return peek8(k_queue_count); }

  // The prop's 488 bytes after a knock and `fields` fields more.
  static std::vector<uint8_t> knock_and_run(uint32_t o, uint32_t fields) {
    run(k_fn_prop_update, o);
    plant32(k_player + k_car_x, kt_float_bits(-40.0f));  // the car goes
    for (uint32_t f = 0; f < fields; f++) run(k_fn_prop_update, o);
    std::vector<uint8_t> bytes(k_prop_record_bytes);
    const uint32_t r = peek32(o + k_cobj_prop);
    for (uint32_t i = 0; i < k_prop_record_bytes; i++) bytes[i] = peek8(r + i);
    return bytes;
  }
  size_t prop_nodes() {
    size_t n = 0;
    for (const kt_test::scene_event& e : rec->events()) {
      if (e.call == kt_test::scene_call::node && e.node.object == k_prop_id) n++;
    }
    return n;
  }
};

// ---- the pool and the start --------------------------------------------------------------

TEST_F(CourseProps, StartPlacesTheBodyAtRestAndThePoolEndsAt39) {
  const uint32_t first = start_prop(0, 3, 5);
  const uint32_t body = body_of(first);
  EXPECT_EQ(record_of(first), prop_record(0));
  EXPECT_EQ(peek32(first + k_cobj_routine), k_fn_prop_update);
  EXPECT_EQ(peek32(body + k_body_flags) & k_body_awake, 0u);
  EXPECT_EQ(peek_vec(body + k_body_position), (vec{3, 0.5, 5}));
  EXPECT_EQ(peek_vec(body + k_body_gravity), (vec{0, -0.02f, 0}));
  EXPECT_EQ(peek_f(body + k_body_inv_mass), 1.0);
  EXPECT_EQ(peek_f(body + k_body_restitution), 0.25);
  for (uint32_t n = 1; n < 39; n++) start_prop(n, 0, 0);
  EXPECT_EQ(peek32(k_prop_count), 39u);
  const uint32_t last = start_prop(39, 0, 0);
  EXPECT_EQ(peek32(last + k_cobj_routine), k_prop_no_routine);
  EXPECT_EQ(peek32(last + k_cobj_prop), 0u);
  EXPECT_EQ(peek32(k_prop_count), 39u);
}

// ---- the knock ---------------------------------------------------------------------------

// A car 1.4 from the prop: its face (x = 1) lies inside the prop's box.
TEST_F(CourseProps, ReachIsTestedInclusively) {
  const float d2 = 1.4f * 1.4f;
  for (const auto& [reach, knocks] :
       {std::pair{d2, true}, std::pair{std::nextafter(d2, 0.0f), false}}) {
    SCOPED_TRACE(reach);
    plant32(k_prop_count, 0);
    plant_f(0x6ED38, reach);
    plant_car(0, -1.4f, 0);
    const uint32_t o = start_prop(0, 0, 0);
    run(k_fn_prop_update, o);
    EXPECT_EQ((peek32(body_of(o) + k_body_flags) & k_body_awake) != 0, knocks);
    EXPECT_EQ((peek32(record_of(o)) & k_prop_knocked) != 0, knocks);
  }
}

// A car backing away: the throw keeps only its upward part; the spin still
// scales with the car's speed.
TEST_F(CourseProps, ACarMovingAwayStillKnocksUpward) {
  plant_car(0, -1.4f, 0, -3.0f, 2.0f);
  const uint32_t o = start_prop(0, 0, 0);
  const uint32_t r = record_of(o);
  prop_knock(k_player, r, k_spec);
  ASSERT_EQ(peek8(r + k_prop_push_list), 2u);
  const uint32_t spin = r + k_prop_push_list + k_push_entries;
  const uint32_t throw_push = spin + k_push_entry_bytes;
  EXPECT_EQ(peek32(spin + k_push_kind), k_push_angular);
  EXPECT_EQ(peek_vec(spin + k_push_vector), (vec{0.5, 0, 0}));  // unit x 0.25 x 1 x 2
  EXPECT_EQ(peek32(throw_push + k_push_kind), k_push_linear);
  EXPECT_EQ(peek_vec(throw_push + k_push_vector), (vec{0, 0.125, 0}));
  // The car plane faces the prop from the car's face at x = -0.4.
  EXPECT_EQ(peek_vec(r + k_prop_car_plane + k_plane_normal), (vec{1, 0, 0}));
  EXPECT_EQ(peek_f(r + k_prop_car_plane + k_plane_surface), -1.4f + 1.0f);
}

// Of two cars touching the prop from both sides, the player car (first in
// chain order) knocks it; a car that is not active is passed over.
TEST_F(CourseProps, TheFirstCarInChainOrderKnocks) {
  for (bool first_active : {true, false}) {
    SCOPED_TRACE(first_active);
    plant32(k_prop_count, 0);
    plant32(k_race_cars, 2);
    plant_car(0, -1.4f, 0);
    plant_car(1, 1.4f, 0);
    if (!first_active) plant32(k_player + k_car_flags, k_car_flag_rotation_valid);
    const uint32_t o = start_prop(0, 0, 0);
    run(k_fn_prop_update, o);
    EXPECT_EQ(peek_f(record_of(o) + k_prop_car_plane + k_plane_normal), first_active ? 1.0 : -1.0);
  }
}

struct sound_case {
  const char* what;
  uint32_t knocker;  // car index
  uint8_t state;
  uint32_t sounds;
};

TEST_F(CourseProps, OnlyThePlayersKnockInTheGameSounds) {
  const sound_case cases[] = {
      {"player in the game", 0, k_state_sounds, 1},
      {"player in the demo", 0, k_state_sounds - 1, 0},
      {"rival", 1, k_state_sounds, 0},
  };
  for (const sound_case& c : cases) {
    SCOPED_TRACE(c.what);
    sound_queue_reset();
    plant32(k_queue_control, 0);
    plant32(k_prop_count, 0);
    plant32(k_race_cars, 2);
    plant8(k_state_running, c.state);
    plant_car(0, c.knocker == 0 ? -1.4f : -20.0f, 0);
    plant_car(1, c.knocker == 1 ? -1.4f : -20.0f, 0);
    const uint32_t o = start_prop(0, 0, 0);
    run(k_fn_prop_update, o);
    EXPECT_NE(peek32(record_of(o)) & k_prop_knocked, 0u);
    EXPECT_EQ(sounds(), c.sounds);
    if (c.sounds) EXPECT_EQ(peek32(k_queue_ring) & 0xFFFFFF, k_knock_sound);
  }
}

// ---- moving, holding and resting ---------------------------------------------------------

TEST_F(CourseProps, TheHoldBitFreezesAMovingPropAndDrawsIt) {
  plant_car(0, -30, 0);
  const uint32_t o = start_prop(0, 0, 0);
  const uint32_t body = body_of(o);
  plant32(body + k_body_flags, k_body_awake);
  plant_vec(body + k_body_velocity, {0.5, 0.25, 0});
  plant8(record_of(o) + k_prop_push_list, 3);
  plant32(k_view_editor_flags, k_editor_hold);
  rec->clear();
  run(k_fn_prop_update, o);
  EXPECT_EQ(peek_vec(body + k_body_position), (vec{0, 0.5, 0}));
  EXPECT_EQ(peek8(record_of(o) + k_prop_push_list), 3u);
  EXPECT_EQ(prop_nodes(), 1u);
  plant32(k_view_editor_flags, 0);
  run(k_fn_prop_update, o);
  EXPECT_NE(peek_vec(body + k_body_position), (vec{0, 0.5, 0}));
}

TEST_F(CourseProps, AKnockedPropComesBackToRestTheSameEveryRun) {
  plant_car(0, -1.4f, 0, 0.25f, 0.25f);
  const uint32_t o = start_prop(0, 0, 0);
  const std::vector<uint8_t> first = knock_and_run(o, 600);
  const uint32_t r = record_of(o);
  EXPECT_EQ(peek32(r) & k_prop_gone, 0u);
  EXPECT_EQ(peek32(r + k_prop_body) & k_body_awake, 0u);
  EXPECT_NE(peek_vec(r + k_prop_body + k_body_position), (vec{0.1f, 0.5, 0}));
  for (uint32_t a = 0; a < 21; a++) {
    EXPECT_TRUE(std::isfinite(peek_f(r + k_prop_body + k_body_matrix + 4 * a))) << a;
  }
  plant32(k_prop_count, 0);
  for (uint32_t i = 0; i < k_prop_record_bytes; i += 4) plant32(r + i, 0);
  plant_car(0, -1.4f, 0, 0.25f, 0.25f);
  const uint32_t again = start_prop(0, 0, 0);
  EXPECT_EQ(knock_and_run(again, 600), first);
}

TEST_F(CourseProps, APropOffTheCourseIsGoneAndNotDrawn) {
  plant_car(0, -300, 0);
  const uint32_t o = start_prop(0, 100, 0);  // beyond the square
  plant32(body_of(o) + k_body_flags, k_body_awake);
  rec->clear();
  run(k_fn_prop_update, o);
  EXPECT_NE(peek32(record_of(o)) & k_prop_gone, 0u);
  run(k_fn_prop_update, o);
  EXPECT_EQ(prop_nodes(), 0u);
}

// A moving prop on a wall's footprint (a strip over x in [0, 4] whose faces
// run along z) is lifted out through the face nearer to it, touches the
// wall and is pushed, and the touch keeps it awake in that field.
TEST_F(CourseProps, AWallLiftsAMovingPropOutAndPushesIt) {
  const auto wall = kt_test::wall_polygon({0, 0, 16}, {4, 0, 16}, {4, 0, -16}, {0, 0, -16});
  ASSERT_TRUE(course_builder().polygon(wall).in_cells(0, {course_builder::cell(0, 0)}).plant());
  plant_f(0x634C0, 0.0625);  // the wall face's raise
  plant_car(0, -30, 0);
  const uint32_t o = start_prop(0, 0.3f, 0);
  const uint32_t r = record_of(o);
  plant32(body_of(o) + k_body_flags, k_body_awake);
  run(k_fn_prop_update, o);
  EXPECT_NE(peek32(r) & k_prop_on_wall, 0u);
  EXPECT_EQ(peek32(r + k_prop_surface), 1u << kt_test::k_kind_wall);
  EXPECT_EQ(peek_vec(r + k_prop_wall_plane + k_plane_normal), (vec{-1, 0, 0}));
  EXPECT_NE(peek32(body_of(o) + k_body_flags) & k_body_awake, 0u);
  EXPECT_LT(peek_f(body_of(o) + k_body_position), -0.4);
  const uint32_t first = r + k_prop_push_list + k_push_entries;
  EXPECT_EQ(peek32(first + k_push_kind), k_push_both);
}

// ---- many fields, pinned ---------------------------------------------------------------

// A digest of what the props leave each field: the pool, the float
// registers, every scene call with its words and node record, and at the
// end the whole of guest RAM. The node words are put back each field, so
// that every field's props are drawn.
struct field_digest {
  uint64_t h = k_fnv1a64_basis;
  void bytes(const void* p, size_t n) { h = kt_fnv1a64(p, n, h); }
  void word(uint32_t v) { h = kt_fnv1a64_u32(h, v); }
};

void fold_field(field_digest& d, const kt_test::scene_recorder& rec) {
  d.word(peek32(k_prop_count));
  for (uint32_t a = prop_record(0); a < prop_record(k_prop_records_most); a += 4) d.word(peek32(a));
  for (int i = 0; i < 32; i++) d.word(kt_float_bits(static_cast<float>(kt_ctx.f[i])));
  for (const kt_test::scene_event& e : rec.events()) {
    d.word(static_cast<uint32_t>(e.call));
    d.word(e.a);
    d.word(e.b);
    for (uint32_t w : e.words) d.word(w);
    d.bytes(&e.node, sizeof e.node);
  }
}

// Cars driven through a field of props, some tilted or already moving,
// for many fields: knocks from several sides and by rotated cars, tumbling,
// coming to rest and leaving the course. The digest is that of the props
// as first written, so that a faster form keeps every bit.
TEST_F(CourseProps, ManyFieldsOfKnockedPropsKeepTheirDigest) {
  constexpr uint32_t k_cars = 8, k_props = 18, k_fields = 240;
  plant32(k_race_cars, k_cars);
  for (uint32_t i = 0; i < k_cars; i++) {
    const float z = -24.0f + 6.5f * float(i);
    const uint32_t car = plant_car(i, i % 2 ? 30.0f : -30.0f, z, i % 2 ? -0.4f : 0.45f,
                                   0.5f + 0.25f * float(i));
    plant32(car + k_car_stride, k_car_record_bytes);
    if (i == 3) {  // turned about y by 30 degrees
      plant_f(car + k_car_rotation, 0.8660254);
      plant_f(car + k_car_rotation + 8, 0.5);
      plant_f(car + k_car_rotation + 24, -0.5);
      plant_f(car + k_car_rotation + 32, 0.8660254);
    }
    if (i == 5) {
      plant32(car + k_car_flags, k_car_flag_active | k_car_flag_rotation_valid |
                                     k_car_flag_stored_height);
      plant_f(car + k_car_stored_height, 0.75);
    }
    if (i == 6) plant32(car + k_car_flags, k_car_flag_rotation_valid);  // not active
  }
  std::vector<uint32_t> props;
  for (uint32_t n = 0; n < k_props; n++) {
    const uint32_t o = object(n);
    for (uint32_t b = 0; b < 0x80; b += 4) plant32(o + b, 0);
    plant32(o + k_cobj_object, k_spec);
    plant_f(o + k_cobj_position, -20.0f + 2.5f * float(n));
    plant_f(o + k_cobj_position + 8, -24.0f + 6.5f * float(n % k_cars) + 0.3f);
    plant16(o + k_cobj_yaw, 0x1234 * n);
    if (n % 3 == 1) plant16(o + k_cobj_angle_x, 0x0800 + 0x100 * n);
    if (n % 4 == 2) plant16(o + k_cobj_angle_z, 0xF400 - 0x80 * n);
    run(k_fn_prop_start, o);
    props.push_back(o);
  }
  for (uint32_t n = 0; n < k_props; n += 5) {  // some already sliding and spinning
    const uint32_t body = body_of(props[n]);
    plant32(body + k_body_flags, k_body_awake);
    plant_vec(body + k_body_velocity, {0.3, 0.2, -0.1 * double(n % 3)});
    plant_vec(body + k_body_spin, {0.05, 0.2, -0.03});
  }
  const uint32_t next_node = peek32(k_next_node), next_slot = peek32(k_next_node_slot);
  field_digest d;
  uint32_t awake_fields = 0, gone = 0;
  for (uint32_t f = 0; f < k_fields; f++) {
    for (uint32_t i = 0; i < k_cars; i++) {
      const uint32_t car = k_player + k_car_record_bytes * i;
      plant_f(car + k_car_x, peek_f(car + k_car_x) + peek_f(car + k_car_vx));
    }
    rec->clear();
    plant32(k_next_node, next_node);
    plant32(k_next_node_slot, next_slot);
    for (uint32_t o : props) {
      run(k_fn_prop_update, o);
      awake_fields += (peek32(body_of(o) + k_body_flags) & k_body_awake) != 0;
    }
    fold_field(d, *rec);
  }
  for (uint32_t o : props) gone += (peek32(record_of(o)) & k_prop_gone) != 0;
  d.bytes(kt_ram_base, k_ram_size);
  // Most props are knocked and move for a while; some come back to rest.
  EXPECT_GT(awake_fields, k_fields * 3);
  EXPECT_LT(awake_fields, k_fields * k_props);
  EXPECT_GT(sounds(), 0u);
  EXPECT_LT(gone, k_props);
  EXPECT_EQ(d.h, 0x3605ec81eb44f566ull)
      << std::hex << d.h << std::dec << " gone " << gone << " awake fields " << awake_fields;
}

// Props sliding and spinning into a wall strip, for many fields.
TEST_F(CourseProps, ManyFieldsAgainstAWallKeepTheirDigest) {
  const auto wall = kt_test::wall_polygon({0, 0, 16}, {4, 0, 16}, {4, 0, -16}, {0, 0, -16});
  ASSERT_TRUE(course_builder().polygon(wall).in_cells(0, {course_builder::cell(0, 0)}).plant());
  plant_f(0x634C0, 0.0625);
  plant_car(0, -30, 0);
  std::vector<uint32_t> props;
  for (uint32_t n = 0; n < 4; n++) {
    const uint32_t o = object(n);
    for (uint32_t b = 0; b < 0x80; b += 4) plant32(o + b, 0);
    plant32(o + k_cobj_object, k_spec);
    plant_f(o + k_cobj_position, 0.2f + 0.9f * float(n));
    plant_f(o + k_cobj_position + 8, -6.0f + 4.0f * float(n));
    plant16(o + k_cobj_yaw, 0x2000 * n + 0x300);
    plant16(o + k_cobj_angle_x, 0x0400 * n);
    run(k_fn_prop_start, o);
    const uint32_t body = body_of(o);
    plant32(body + k_body_flags, k_body_awake);
    plant_vec(body + k_body_velocity, {n % 2 ? 0.2 : -0.25, 0.05, 0.1});
    plant_vec(body + k_body_spin, {0.1, -0.15, 0.02 * double(n)});
    props.push_back(o);
  }
  const uint32_t next_node = peek32(k_next_node), next_slot = peek32(k_next_node_slot);
  field_digest d;
  uint32_t on_wall = 0;
  for (uint32_t f = 0; f < 120; f++) {
    rec->clear();
    plant32(k_next_node, next_node);
    plant32(k_next_node_slot, next_slot);
    for (uint32_t o : props) {
      run(k_fn_prop_update, o);
      on_wall += (peek32(record_of(o)) & k_prop_on_wall) != 0;
    }
    fold_field(d, *rec);
  }
  d.bytes(kt_ram_base, k_ram_size);
  EXPECT_GT(on_wall, 4u);
  EXPECT_EQ(d.h, 0x0b8a082f3ea3b505ull)
      << std::hex << d.h << std::dec << " on the wall " << on_wall;
}

// ---- the scenery list --------------------------------------------------------------------

// Two entries, the first of a kind the seen rows hold, the second's kind a
// row of none seen (its kind lies past the seen rows' words).
TEST_F(CourseProps, TheSceneryListDrawsItsEntriesInSight) {
  constexpr uint32_t k_entries = 0x320000;
  plant8(k_course, 2);
  const uint32_t row = k_props_rows + 16 * 2;
  plant32(row + k_scenery_list_first, k_entries);
  plant32(row + k_scenery_list_end, k_entries + 2 * k_scenery_entry_bytes);
  plant32(row + k_scenery_list_sight, k_seen_base + k_sight_word_bias);
  plant32(k_entries, 3);
  plant_vec(k_entries + k_scenery_entry_position, {1, 2, 3});
  plant32(k_entries + k_scenery_entry_object, 0x51);
  plant32(k_entries + k_scenery_entry_bytes, 0x100 + 255);  // low byte 255
  plant32(k_entries + k_scenery_entry_bytes + k_scenery_entry_object, 0x52);
  plant32(k_seen_row + 4 * 255, 0);
  const uint32_t o = object(0);
  for (uint32_t b = 0; b < 0x80; b += 4) plant32(o + b, 0);
  run(k_fn_scenery_start, o);
  EXPECT_EQ(peek32(o + k_cobj_routine), k_fn_scenery_draw_37F98);
  const uint32_t base = peek32(o + k_object_sight_row);
  EXPECT_EQ(base, k_seen_row);
  rec->clear();
  run(k_fn_scenery_draw_37F98, o);
  std::vector<uint32_t> drawn;
  for (const kt_test::scene_event& e : rec->events()) {
    if (e.call == kt_test::scene_call::node) drawn.push_back(e.node.object);
  }
  EXPECT_EQ(drawn, (std::vector<uint32_t>{0x51}));
  EXPECT_EQ(peek32(o + k_object_sight_row), base);
  EXPECT_EQ(peek8(o + k_cobj_kind), 255u);
}

}  // namespace
