// Draw lists compared field by field, for the tests that hold one road of
// the scene build to another: the first difference is named readably.
#pragma once
#include <gtest/gtest.h>

#include "r3d/r3d_drawlist.h"

namespace kt_test {

// A draw list whose arrays are freed with it.
struct owned_list {
  r3d_drawlist_t list{};
  owned_list() = default;
  owned_list(const owned_list&) = delete;
  owned_list& operator=(const owned_list&) = delete;
  ~owned_list();
  const r3d_dl_leaf_t& operator[](uint32_t i) const { return list.leaves[i]; }
};

// The two lists hold the same viewports, leaves, path words and final
// colour-table base (floats compared by their bits); else the first
// difference, as "leaf 3: model 1000 against 2000".
::testing::AssertionResult same_lists(const r3d_drawlist_t& a, const r3d_drawlist_t& b);

}  // namespace kt_test
