// The course object kinds' rig: a world test with the player car, a sight
// table whose zone 0 sees every row's bit 0, and a way to compare what an
// object routine drew (its nodes and sub-keys, in order) with what a
// reference sequence of the matrix and node steps draws.
//
//   EXPECT_EQ(rig_draw([&] { run(k_fn_cobj_rocker_draw, r); }),
//             rig_draw([&] { object_place(r); mtx_rotate_z_neg(1080); ... }));
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/game/program_window.h"
#include "tests/support/game/world_test.h"

namespace kt_test {

// One node, sub-key or list object as the scene model got it: the call,
// then the sub-key or the object put into the list, or the node's kind,
// object, word 2 (its texture offset), the word ORed into it, and its
// translation or matrix words.
using drawn_event = std::vector<uint32_t>;

class ObjectRig : public WorldTest {
 protected:
  static constexpr uint32_t k_player = 0x200000;
  static constexpr uint32_t k_object = 0x240000;   // the object record
  // Sight rows of one word (a sight table of no zone words): 256 rows all
  // seen, 256 none seen, and the words that hold these two bases.
  static constexpr uint32_t k_seen_row = 0x241000;
  static constexpr uint32_t k_unseen_row = 0x241400;
  static constexpr uint32_t k_seen_base = 0x241800;
  static constexpr uint32_t k_unseen_base = 0x241804;
  static constexpr uint32_t k_sight = 0x241900;  // the sight table

  void SetUp() override;
  // Installs a program window of the test's own (its CROM bank words, say)
  // and plants the rig's player car and sight rows again.
  void install(const program_window& window);

  // The events of the scene model's calls that steps make.
  std::vector<drawn_event> rig_draw(const std::function<void()>& steps);
  // Runs a routine by its guest address with the record in r12.
  static void run(uint32_t routine, uint32_t record);
  // A record of 0x80 bytes at k_object: kind, object word, position, yaw,
  // its sight word naming the seen or the unseen rows; every other byte 0.
  static void plant_object(uint8_t kind, uint32_t object, float x, float y, float z,
                           uint16_t yaw, bool seen = true);
  // The player car's completed laps and the race's lap count (the car is
  // never past half way, so these are the player's lap).
  static void plant_laps(uint8_t completed, uint8_t laps);
  static void plant_float(uint32_t address, float value);

 private:
  static void plant_rig();
};

}  // namespace kt_test
