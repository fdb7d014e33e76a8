// Instance identities: the same objects added in the same order keep their
// identities from field to field, owners, kinds, sub-keys and flipbook marks
// key them apart or together as the game means, and the counted failures
// (wide objects, ordinal overflow, full tables, duplicates) keep going.
#include "r3d/front/r3d_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "r3d/front/r3d_game.h"
#include "r3d/front/r3d_recorder.h"
#include "runtime/core/hash.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

constexpr uint32_t k_owner_a = 0x00123456;
constexpr uint32_t k_owner_b = 0x00ABCDEF;

struct assigned {
  uint64_t identity;
  uint32_t fresh;
};

assigned add(uint32_t kind, uint32_t object) {
  assigned a{0, 99};
  a.identity = r3d_id_assign(kind, object, &a.fresh);
  return a;
}

uint32_t ordinal_of(uint64_t identity) { return uint32_t(identity >> 16) & k_id_ordinal_max; }
uint32_t low16_of(uint64_t identity) { return uint32_t(identity) & 0xFFFF; }

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

class R3dIdentity : public ::testing::Test {
 protected:
  void SetUp() override { r3d_identity_reset(); }
  void TearDown() override { r3d_identity_reset(); }
};

// The identity's bits, written out once so that the layout is pinned apart
// from r3d_id_make; and the two-field scenario: the same nodes in the same
// order keep their identities, a node more is new, and a node that skipped a
// field is new again.
TEST_F(R3dIdentity, SameNodesInSameOrderKeepTheirIdentitiesFieldToField) {
  r3d_api_game_owner(k_owner_a, 0x4000);
  assigned first = add(k_node_translated, 0x42);
  assigned second = add(k_node_translated, 0x42);
  EXPECT_EQ(first.identity, 0x0012345640000042ull);
  EXPECT_EQ(second.identity, 0x0012345640010042ull);
  EXPECT_EQ(first.fresh, 1u);
  EXPECT_EQ(second.fresh, 1u);
  r3d_id_frame_end();

  assigned again_first = add(k_node_translated, 0x42);
  assigned again_second = add(k_node_translated, 0x42);
  assigned third = add(k_node_translated, 0x42);
  EXPECT_EQ(again_first.identity, first.identity);
  EXPECT_EQ(again_second.identity, second.identity);
  EXPECT_EQ(again_first.fresh, 0u);
  EXPECT_EQ(again_second.fresh, 0u);
  EXPECT_EQ(third.identity, r3d_id_make(k_owner_a, k_node_translated, 2, 0x42));
  EXPECT_EQ(third.fresh, 1u);
  r3d_id_frame_end();

  // Only the first this field: the second is missing.
  EXPECT_EQ(add(k_node_translated, 0x42).fresh, 0u);
  r3d_id_frame_end();

  assigned back_first = add(k_node_translated, 0x42);
  assigned back_second = add(k_node_translated, 0x42);
  EXPECT_EQ(back_first.fresh, 0u);
  EXPECT_EQ(back_second.identity, second.identity);
  EXPECT_EQ(back_second.fresh, 1u);
  EXPECT_EQ(r3d_id_stats().duplicates, 0u);
}

// Owner and kind are part of the key: each (owner, kind, object) counts its
// own ordinals from 0.
TEST_F(R3dIdentity, OwnersAndKindsCountTheirOrdinalsApart) {
  r3d_api_game_owner(k_owner_a, 0x4000);
  uint64_t a = add(k_node_object, 5).identity;
  EXPECT_EQ(r3d_api_game_owner_swap(k_owner_b), k_owner_a);
  uint64_t b = add(k_node_object, 5).identity;
  EXPECT_EQ(r3d_api_game_owner_swap(k_owner_a), k_owner_b);
  uint64_t a_translated = add(k_node_translated, 5).identity;
  uint64_t a_again = add(k_node_object, 5).identity;

  EXPECT_EQ(a, r3d_id_make(k_owner_a, k_node_object, 0, 5));
  EXPECT_EQ(b, r3d_id_make(k_owner_b, k_node_object, 0, 5));
  EXPECT_EQ(a_translated, r3d_id_make(k_owner_a, k_node_translated, 0, 5));
  EXPECT_EQ(a_again, r3d_id_make(k_owner_a, k_node_object, 1, 5));
}

// The task loop names owner and handler together; a drawing routine's swap
// changes only the owner its nodes are added under.
TEST_F(R3dIdentity, TaskOwnerStaysWhileADrawingRoutineSwapsItsOwnIn) {
  r3d_api_game_owner(k_owner_a, 0x13CCC);
  EXPECT_EQ(r3d_api_game_owner_swap(0xFFFD0000u), k_owner_a);
  r3d_id_owners_t swapped = r3d_id_owners();
  EXPECT_EQ(swapped.owner, 0xFFFD0000u);
  EXPECT_EQ(swapped.task_owner, k_owner_a);
  EXPECT_EQ(swapped.handler, 0x13CCCu);
  EXPECT_EQ(add(k_node_object, 1).identity >> 32, 0xFFFD0000u);

  r3d_api_game_owner(0, 0);
  r3d_id_owners_t after = r3d_id_owners();
  EXPECT_EQ(after.owner, 0u);
  EXPECT_EQ(after.task_owner, 0u);
  EXPECT_EQ(after.handler, 0u);
}

// A pending sub-key or flipbook mark shapes exactly one node, and a group
// node uses neither. The node after it is always keyed plainly.
TEST_F(R3dIdentity, SubKeysAndFlipbookMarksShapeOneNodeAndAreUsedUp) {
  constexpr int k_none = -1;
  struct Case {
    const char* what;
    int subkey;
    bool flip;
    uint32_t kind, object;
    uint32_t low16, ordinal;
  } cases[] = {
      {"sub-key on an object node", 5, false, k_node_object, 7, k_id_low_subkey, 5},
      {"sub-key keeps its low 14 bits", 0x4005, false, k_node_translated, 7, k_id_low_subkey, 5},
      {"sub-key on a group is dropped", 5, false, k_node_group, k_id_group_object, 0xFFFF, 0},
      {"flipbook frame of an object node", k_none, true, k_node_object, 7, k_id_low_flipbook, 0},
      {"flipbook mark on a group is dropped", k_none, true, k_node_group, k_id_group_object, 0xFFFF, 0},
      {"sub-key and flipbook together", 0x7ABC, true, k_node_object, 7, k_id_low_flipbook, 0x3ABC},
      {"both on a group are dropped", 9, true, k_node_group, k_id_group_object, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r3d_identity_reset();
    r3d_api_game_owner(k_owner_a, 0x4000);
    if (c.subkey != k_none) {
      EXPECT_EQ(r3d_api_game_id_subkey(uint32_t(c.subkey)), 0);
    }
    if (c.flip) r3d_api_game_id_flipbook();
    uint64_t shaped = add(c.kind, c.object).identity;
    EXPECT_EQ(shaped, r3d_id_make(k_owner_a, c.kind, c.ordinal, c.low16));
    EXPECT_EQ(add(k_node_object, 9).identity, r3d_id_make(k_owner_a, k_node_object, 0, 9));
  }
}

// A sub-keyed node takes its ordinal from the key, not from the table: the
// next plain node of the same key still counts from 0.
TEST_F(R3dIdentity, SubKeyedNodesLeaveTheOrdinalCountAlone) {
  r3d_api_game_owner(k_owner_a, 0x4000);
  (void)r3d_api_game_id_subkey(3);
  r3d_api_game_id_flipbook();
  EXPECT_EQ(ordinal_of(add(k_node_object, 7).identity), 3u);
  r3d_api_game_id_flipbook();
  EXPECT_EQ(add(k_node_object, 8).identity, r3d_id_make(k_owner_a, k_node_object, 0, k_id_low_flipbook));
}

// Flipbook frames share one key, so an animated object keeps its identity
// while its frame object changes from field to field.
TEST_F(R3dIdentity, FlipbookFrameKeepsItsIdentityAsTheFrameChanges) {
  r3d_api_game_owner(k_owner_a, 0x4000);
  r3d_api_game_id_flipbook();
  assigned frame1 = add(k_node_object, 0x101);
  r3d_id_frame_end();
  r3d_api_game_id_flipbook();
  assigned frame2 = add(k_node_object, 0x102);
  EXPECT_EQ(frame2.identity, frame1.identity);
  EXPECT_EQ(frame2.fresh, 0u);
}

// KT_R3D_NOSUBKEY turns sub-keys off when set to anything but "0"; then
// nothing is stored and the call answers 1.
TEST_F(R3dIdentity, NoSubKeySwitchStoresNothingAndAnswersOne) {
  struct Case {
    const char* value;
    int off;
  } cases[] = {{"1", 1}, {"", 1}, {"00", 1}, {"0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    r3d_identity_reset();
    kt_test::scoped_switch nosubkey("KT_R3D_NOSUBKEY", c.value);
    EXPECT_EQ(r3d_api_game_id_subkey(5), c.off);
    uint32_t low16 = c.off ? 7 : k_id_low_subkey;
    EXPECT_EQ(low16_of(add(k_node_object, 7).identity), low16);
  }
}

// KT_R3D_IDCHECK is on for any value but an empty one or "0".
TEST_F(R3dIdentity, IdentityCheckSwitchIsOnForAnyValueButEmptyOrZero) {
  EXPECT_FALSE(r3d_id_check_on());
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"00", true}, {"yes", true}, {"", false}, {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    kt_test::scoped_switch idcheck("KT_R3D_IDCHECK", c.value);
    EXPECT_EQ(r3d_id_check_on(), c.on);
  }
}

// An object id keeps only its low 16 bits (so it shares them with the
// object it aliases), and the wide id is counted.
TEST_F(R3dIdentity, WideObjectKeepsItsLow16BitsAndIsCounted) {
  r3d_api_game_owner(k_owner_a, 0x4000);
  EXPECT_EQ(add(k_node_object, 0x12345).identity, r3d_id_make(k_owner_a, k_node_object, 0, 0x2345));
  EXPECT_EQ(add(k_node_object, 0x2345).identity, r3d_id_make(k_owner_a, k_node_object, 1, 0x2345));
  (void)add(k_node_group, k_id_group_object);
  EXPECT_EQ(r3d_id_stats().wide_objects, 1u);
}

// The same sub-key twice in one field gives one identity twice: counted
// every time, logged the first 8 times; the next field starts clean.
TEST_F(R3dIdentity, DuplicateWithinAFieldIsCountedAndLoggedEightTimesAtMost) {
  r3d_api_game_owner(k_owner_b, 0x4000);
  kt_test::capture_log_begin();
  for (int i = 0; i < 11; i++) {
    (void)r3d_api_game_id_subkey(3);
    (void)add(k_node_object, 7);
  }
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(r3d_id_stats().duplicates, 10u);
  EXPECT_EQ(count_of(log, "[r3d-id] DUPLICATE key owner ABCDEF kind 0 object 65521 ordinal 3\n"), 8u);
  EXPECT_EQ(count_of(log, "[r3d-id]"), 8u);

  r3d_id_frame_end();
  (void)r3d_api_game_id_subkey(3);
  EXPECT_EQ(add(k_node_object, 7).fresh, 0u);
  EXPECT_EQ(r3d_id_stats().duplicates, 10u);
}

// Past 0x4000 like nodes the ordinal stays at 0x3FFF: those nodes share an
// identity, and both the overflow and the duplicates are counted.
TEST_F(R3dIdentity, OrdinalSaturatesAt3FFF) {
  r3d_api_game_owner(k_owner_a, 0x4000);
  r3d_id_frame_end();  // past the power-on field, whose "previous" half is all zero
  uint64_t last = 0;
  kt_test::capture_log_begin();
  for (uint32_t i = 0; i < 0x4000 + 2; i++) last = add(k_node_object, 7).identity;
  (void)kt_test::capture_log_end();
  EXPECT_EQ(last, r3d_id_make(k_owner_a, k_node_object, k_id_ordinal_max, 7));
  EXPECT_EQ(r3d_id_stats().ordinal_overflows, 2u);
  EXPECT_EQ(r3d_id_stats().duplicates, 2u);
}

// With every ordinal entry taken by this field's keys a new key gets 0x3FFF;
// the keys already in the table still count on.
TEST_F(R3dIdentity, FullOrdinalTableGivesANewKey3FFF) {
  r3d_api_game_owner(k_owner_a, 0x4000);
  r3d_id_frame_end();
  for (uint32_t object = 0; object < 8192; object++) (void)add(k_node_object, object);
  EXPECT_EQ(ordinal_of(add(k_node_translated, 1).identity), k_id_ordinal_max);
  EXPECT_EQ(ordinal_of(add(k_node_object, 1).identity), 1u);
  EXPECT_EQ(r3d_id_stats().ordinal_table_full, 1u);

  // A new field takes the entries over.
  r3d_id_frame_end();
  EXPECT_EQ(ordinal_of(add(k_node_translated, 1).identity), 0u);
}

// A full field's half leaves the next identity out: it is still answered
// (fresh), and in the next field it is fresh again while the others are not.
TEST_F(R3dIdentity, FullIdentityTableLeavesTheIdentityOut) {
  r3d_api_game_owner(k_owner_a, 0x4000);
  r3d_id_frame_end();
  auto fill = [] {
    for (uint32_t key = 0; key <= k_id_ordinal_max; key++) {
      (void)r3d_api_game_id_subkey(key);
      (void)add(k_node_object, 7);
    }
  };
  fill();
  assigned left_out = add(k_node_translated, 7);
  EXPECT_EQ(left_out.identity, r3d_id_make(k_owner_a, k_node_translated, 0, 7));
  EXPECT_EQ(left_out.fresh, 1u);
  EXPECT_EQ(r3d_id_stats().identity_table_full, 1u);

  r3d_id_frame_end();
  (void)r3d_api_game_id_subkey(k_id_ordinal_max);
  EXPECT_EQ(add(k_node_object, 7).fresh, 0u);
  EXPECT_EQ(add(k_node_translated, 7).fresh, 1u);
  EXPECT_EQ(r3d_id_stats().duplicates, 0u);
}

// With the identity check on, a duplicate ends the program with a failure
// status after saying why.
TEST(R3dIdentityDeathTest, DuplicateStopsTheProgramUnderTheIdentityCheck) {
  auto duplicate = [] {
    kt_test::scoped_switch idcheck("KT_R3D_IDCHECK", "1");
    r3d_identity_reset();
    for (int i = 0; i < 2; i++) {
      (void)r3d_api_game_id_subkey(3);
      (void)add(k_node_object, 7);
    }
  };
  EXPECT_EXIT(duplicate(), ::testing::ExitedWithCode(1),
              "DUPLICATE key owner 000000 kind 0 object 65521 ordinal 3\n"
              "\\[r3d-id\\] duplicate owner key within a field: aborting \\(KT_R3D_IDCHECK\\)");
}

// ---- static references -----------------------------------------------------------------

class R3dIdentityStaticRef : public ::testing::Test {
 protected:
  void SetUp() override {
    r3d_identity_reset();
    r3d_recorder_reset();
  }
  void TearDown() override {
    r3d_recorder_reset();
    r3d_identity_reset();
  }
};

// The reference extends the call hash whether identities are on or not.
TEST_F(R3dIdentityStaticRef, HashesItsObjectAndAnswersZeroWithIdentitiesOff) {
  (void)r3d_api_game_enable(0);
  ASSERT_FALSE(r3d_ids_on());
  uint64_t calls = r3d_api_hash_calls();
  uint32_t object = 0x00C0FFEE;
  uint64_t expected = kt_fnv1a64(&object, 4, (r3d_api_hash() ^ k_tag_static_ref) * k_call_hash_tag_mix);
  EXPECT_EQ(r3d_api_game_static_ref(object), 0u);
  EXPECT_EQ(r3d_api_hash_calls(), calls + 1);
  EXPECT_EQ(r3d_api_hash(), expected);
}

// With identities on the reference gets an identity of kind 3, keyed apart
// from nodes, and uses up the pending sub-key and flipbook mark.
TEST_F(R3dIdentityStaticRef, TakesKindThreeAndUsesUpThePendingKeys) {
  (void)r3d_api_game_enable(1);
  ASSERT_TRUE(r3d_ids_on());
  r3d_api_game_owner(k_owner_a, 0x4000);
  EXPECT_EQ(r3d_api_game_static_ref(7), r3d_id_make(k_owner_a, k_node_root, 0, 7));
  EXPECT_EQ(add(k_node_object, 7).identity, r3d_id_make(k_owner_a, k_node_object, 0, 7));

  (void)r3d_api_game_id_subkey(0x21);
  r3d_api_game_id_flipbook();
  EXPECT_EQ(r3d_api_game_static_ref(7), r3d_id_make(k_owner_a, k_node_root, 0x21, k_id_low_flipbook));
  EXPECT_EQ(add(k_node_object, 7).identity, r3d_id_make(k_owner_a, k_node_object, 1, 7));
}

// A run of references and a run of list words leave the call hash, its
// count and the identities used as the same calls one by one do.
TEST_F(R3dIdentityStaticRef, RunsHashAndKeyAsTheirSingleCallsInOrder) {
  const uint32_t objects[] = {7, 9, 7, 0x00C0FFEE};
  const uint32_t words[] = {0x11, 0x22, 0x33};
  struct after {
    uint64_t hash, calls, next;
  };
  auto field = [&](bool runs) {
    r3d_identity_reset();
    r3d_recorder_reset();
    (void)r3d_api_game_enable(1);
    r3d_api_game_owner(k_owner_a, 0x4000);
    if (runs) {
      r3d_api_game_static_refs(objects, 4);
      r3d_api_game_list_words(0xFFFFFFFE, words, 3);
    } else {
      for (uint32_t object : objects) (void)r3d_api_game_static_ref(object);
      for (uint32_t i = 0; i < 3; i++) (void)r3d_api_game_list_word(0xFFFFFFFE + i, words[i]);
    }
    return after{r3d_api_hash(), r3d_api_hash_calls(), r3d_api_game_static_ref(7)};
  };
  const after single = field(false);
  const after run = field(true);
  EXPECT_EQ(run.hash, single.hash);
  EXPECT_EQ(run.calls, single.calls);
  EXPECT_EQ(run.next, single.next);
}

}  // namespace

namespace {

// The first field has no field before it: even identity 0 (owner 0, kind 0,
// object 0, ordinal 0), which the zeroed tables hold, is new there.
TEST_F(R3dIdentity, FirstFieldHasNoPreviousFieldEvenForIdentityZero) {
  assigned zero = add(k_node_object, 0);
  EXPECT_EQ(zero.identity, 0u);
  EXPECT_EQ(zero.fresh, 1u);
  r3d_id_frame_end();
  EXPECT_EQ(add(k_node_object, 0).fresh, 0u);
}

}  // namespace
