/*
 * Takes deep copies of draw lists and compares two lists down to the first difference. copy_list
 * gives an owned_list arrays of its own, so the copy can outlive the list it was taken from.
 * same_lists passes the counts, viewports, leaves and path words in turn through one differ, which
 * stays silent after its first find, and turns the outcome into a GoogleTest result. The allowed
 * differences leave out the cameras or the leaves' identities.
 */
#include "tests/support/r3d/drawlist_compare.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace kt_test {

// Pairs with the malloc in copy_list, so each array must be null or come from malloc.
owned_list::~owned_list() {
  std::free(list.viewports);
  std::free(list.leaves);
  std::free(list.path_words);
}

void copy_list(const r3d_drawlist_t& in, owned_list* out) {
  auto dup = [](const void* p, size_t bytes) {
    // An empty array still gets one byte, and the copy is skipped for it because the source may
    // then be null.
    void* q = std::malloc(bytes ? bytes : 1);
    if (bytes) std::memcpy(q, p, bytes);
    return q;
  };
  // The old arrays go first, so an owned_list can be filled again; in must therefore not be out's
  // own list.
  std::free(out->list.viewports);
  std::free(out->list.leaves);
  std::free(out->list.path_words);
  // This also copies the source's three pointers, which the lines below must replace, or the
  // destructor would free the source's arrays.
  out->list = in;
  out->list.viewports = static_cast<r3d_dl_vp_t*>(dup(in.viewports, in.viewport_count * sizeof(r3d_dl_vp_t)));
  out->list.leaves = static_cast<r3d_dl_leaf_t*>(dup(in.leaves, in.leaf_count * sizeof(r3d_dl_leaf_t)));
  out->list.path_words = static_cast<uint32_t*>(dup(in.path_words, in.path_word_count * sizeof(uint32_t)));
}

namespace {

// Collects the first difference only.
struct differ {
  std::ostringstream first;
  bool found = false;

  template <class T>
  bool same(const std::string& where, const T& a, const T& b) {
    // Once a difference is found, nothing more is compared and the answer is false, so the first
    // message stands.
    if (found || a == b) return !found;
    // Numbers print in hex, counts too: 16 against 17 reads "10 against 11".
    first << where << ": " << std::hex << a << " against " << b;
    found = true;
    return false;
  }
  // Floats by their bits, so that NaN equals NaN and -0 differs from 0.
  bool same_bits(const std::string& where, const void* a, const void* b, size_t bytes) {
    if (found || std::memcmp(a, b, bytes) == 0) return !found;
    first << where << " differs";
    found = true;
    return false;
  }
};

void compare_viewport(differ* d, uint32_t i, const r3d_dl_vp_t& a, const r3d_dl_vp_t& b,
                      list_differences_allowed allowed) {
  const std::string at = "viewport " + std::to_string(i);
  d->same(at + ": address", a.address, b.address);
  d->same_bits(at + ": record", &a.record, &b.record, sizeof a.record);
  d->same_bits(at + ": lighting", &a.light, &b.light, sizeof a.light);
  if (!allowed.cameras) d->same_bits(at + ": camera", a.camera, b.camera, sizeof a.camera);
}

void compare_leaf(differ* d, uint32_t i, const r3d_dl_leaf_t& a, const r3d_dl_leaf_t& b,
                  list_differences_allowed allowed) {
  const std::string at = "leaf " + std::to_string(i);
  d->same(at + ": viewport", a.viewport, b.viewport);
  d->same(at + ": model", a.model, b.model);
  d->same(at + ": ctab", a.ctab, b.ctab);
  d->same(at + ": path offset", a.path_offset, b.path_offset);
  d->same(at + ": path length", a.path_length, b.path_length);
  d->same_bits(at + ": matrix", a.matrix, b.matrix, sizeof a.matrix);
  d->same_bits(at + ": node state", &a.state, &b.state, sizeof a.state);
  // Identity, snap and owner come last, so that this return skips just these three.
  if (allowed.identities) return;
  d->same(at + ": identity", a.identity, b.identity);
  d->same(at + ": snap", a.snap, b.snap);
  d->same(at + ": owner", a.owner, b.owner);
}

}  // namespace

::testing::AssertionResult same_lists(const r3d_drawlist_t& a, const r3d_drawlist_t& b,
                                      list_differences_allowed allowed) {
  differ d;
  d.same("viewport count", a.viewport_count, b.viewport_count);
  d.same("leaf count", a.leaf_count, b.leaf_count);
  d.same("path word count", a.path_word_count, b.path_word_count);
  d.same("final ctab", a.final_ctab, b.final_ctab);
  // The counts were compared first: unequal ones set found, so no loop reads past the end of b's
  // arrays.
  for (uint32_t i = 0; !d.found && i < a.viewport_count; i++) compare_viewport(&d, i, a.viewports[i], b.viewports[i], allowed);
  for (uint32_t i = 0; !d.found && i < a.leaf_count; i++) compare_leaf(&d, i, a.leaves[i], b.leaves[i], allowed);
  for (uint32_t i = 0; !d.found && i < a.path_word_count; i++) {
    d.same("path word " + std::to_string(i), a.path_words[i], b.path_words[i]);
  }
  if (!d.found) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << d.first.str();
}

}  // namespace kt_test
