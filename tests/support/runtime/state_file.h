// A save-state file in memory, for the state sections of a device or a
// board: a section saved into it, loaded or checked from its start, its
// bytes cut or patched in between, its blocks listed.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "runtime/core/state_stream.h"

namespace kt_test {

using state_section_fn = void (*)(kt_state_stream* s);

class state_file {
 public:
  // A save replaces the file's bytes with what the sections write; a load
  // or a check pass reads them from the start. The stream as the sections
  // left it.
  kt_state_stream run(std::initializer_list<state_section_fn> sections, kt_state_mode mode);
  kt_state_stream save(std::initializer_list<state_section_fn> sections) {
    return run(sections, kt_state_save);
  }
  kt_state_stream load(std::initializer_list<state_section_fn> sections) {
    return run(sections, kt_state_load);
  }
  kt_state_stream check(std::initializer_list<state_section_fn> sections) {
    return run(sections, kt_state_check);
  }
  // 1 when the last run's stream had read every byte (a load or check).
  int ended() const { return ended_; }

  // The file becomes these blocks, coded as a save codes them.
  void code(const std::vector<std::vector<uint8_t>>& blocks);
  // The file's blocks, decoded: their sizes, and each one's bytes.
  std::vector<uint32_t> block_sizes() const;
  std::vector<std::vector<uint8_t>> blocks() const;

  std::vector<uint8_t> bytes;

 private:
  int ended_ = 0;
};

}  // namespace kt_test
