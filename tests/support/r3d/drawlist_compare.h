// Draw lists compared field by field, for the tests that hold one road of
// the scene build to another: the first difference is named readably.
#pragma once
#include <gtest/gtest.h>

#include "r3d/walk/r3d_drawlist.h"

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

// A copy of a list's arrays into out, which frees them.
void copy_list(const r3d_drawlist_t& in, owned_list* out);

// What a comparison passes over: the call stream's roads give leaves
// identities and replace the viewports' camera rows, which the walk does not.
struct list_differences_allowed {
  bool identities;  // a leaf's identity, snap and owner
  bool cameras;     // a viewport's camera rows
};

// The two lists hold the same viewports, leaves, path words and final
// colour-table base (floats compared by their bits); else the first
// difference, as "leaf 3: model 1000 against 2000".
::testing::AssertionResult same_lists(const r3d_drawlist_t& a, const r3d_drawlist_t& b,
                                      list_differences_allowed allowed = {});

}  // namespace kt_test
