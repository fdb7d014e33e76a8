/*
 * Runs state sections over a byte vector through stdio streams, so that they work on an ordinary
 * FILE. A save writes to a growing memory buffer that is then copied into bytes; a load or a check
 * reads bytes from the start. Listing the blocks takes two passes, one for the sizes and one that
 * decodes into buffers of those sizes.
 */
#include "tests/support/runtime/state_file.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

namespace {

// A stream over the bytes for reading: fmemopen takes no empty buffer, and
// an empty file is one that ends at once.
FILE* open_for_reading(std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return std::fopen("/dev/null", "rb");
  return fmemopen(bytes.data(), bytes.size(), "rb");
}

}  // namespace

kt_state_stream state_file::run(std::initializer_list<state_section_fn> sections, kt_state_mode mode) {
  char* written = nullptr;
  size_t written_size = 0;
  FILE* f = mode == kt_state_save ? open_memstream(&written, &written_size) : open_for_reading(bytes);
  kt_state_stream s{f, mode, f ? 1 : 0};
  for (state_section_fn section : sections) section(&s);
  // Reads one byte more to see whether any is left: if the sections took 8 of 10 bytes, the ninth
  // comes back and ended_ is false.
  ended_ = mode != kt_state_save && f && std::fgetc(f) == EOF;
  // open_memstream settles the buffer's address and size only at a flush or close, so the close
  // comes before the copy.
  if (f) std::fclose(f);
  if (mode == kt_state_save) {
    bytes.assign(written, written + written_size);
    std::free(written);
  }
  s.file = nullptr;
  return s;
}

void state_file::code(const std::vector<std::vector<uint8_t>>& blocks) {
  char* written = nullptr;
  size_t written_size = 0;
  FILE* f = open_memstream(&written, &written_size);
  kt_state_stream s{f, kt_state_save, 1};
  // Copied by value, since kt_state_io is given a writable pointer and blocks is const.
  for (std::vector<uint8_t> block : blocks) kt_state_io(&s, block.data(), uint32_t(block.size()));
  std::fclose(f);
  bytes.assign(written, written + written_size);
  std::free(written);
}

std::vector<uint32_t> state_file::block_sizes() const {
  std::vector<uint8_t> copy = bytes;
  FILE* f = open_for_reading(copy);
  std::vector<uint32_t> sizes = state_block_sizes(f);
  std::fclose(f);
  return sizes;
}

std::vector<std::vector<uint8_t>> state_file::blocks() const {
  std::vector<uint8_t> copy = bytes;
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t size : block_sizes()) out.emplace_back(size);
  FILE* f = open_for_reading(copy);
  kt_state_stream s{f, kt_state_load, 1};
  for (std::vector<uint8_t>& block : out) kt_state_io(&s, block.data(), uint32_t(block.size()));
  std::fclose(f);
  return out;
}

}  // namespace kt_test
