// Checks of the function records the subsystems fill (the host's services,
// the presenter rows).
#pragma once
#include <algorithm>
#include <cstring>
#include <iterator>

namespace kt_test {

// True when every entry of a record made only of pointers (function
// pointers, and a back end's tag) is filled. The entries are all of one
// size, so the record is an array of them.
template <typename Record>
bool every_entry_filled(const Record& record) {
  using entry = void (*)();
  static_assert(sizeof(Record) % sizeof(entry) == 0, "a record of function pointers only");
  entry entries[sizeof(Record) / sizeof(entry)];
  std::memcpy(entries, &record, sizeof record);
  return std::all_of(std::begin(entries), std::end(entries), [](entry e) { return e != nullptr; });
}

}  // namespace kt_test
