/*
 * Builds a byte image with the tables and scripts the music board reads, each at a fixed place,
 * and works out where a track's script will stand in RAM. Data used from RAM is addressed by its
 * RAM address and written at the spot it is copied from, with in_image() joining the two.
 * dmb_program_image() and dmb_script_address() both walk the track records in order, so they must
 * agree on the five header bytes before each script.
 */
#include "tests/support/sound/dmb_image.h"

#include <gtest/gtest.h>

namespace kt_test {
namespace {

constexpr uint32_t k_image_bytes = 0x7000;
constexpr uint16_t k_copied_from = 0x1000, k_copied_to = 0xA000;
constexpr uint16_t k_track_table = 0xA010;
constexpr uint16_t k_records = 0xA400;
// The tables are packed, so each limit is the gap to the next one: 0xF0 bytes at two a track give
// 120 tracks, and 0x300 bytes at six a section give 128 sections.
constexpr size_t k_tracks_max = (k_dmb_section_table - k_track_table) / 2;
constexpr size_t k_sections_max = (k_records - k_dmb_section_table) / 6;

void put16(std::vector<uint8_t>& image, uint32_t at, uint16_t word) {
  image[at] = uint8_t(word);
  image[at + 1] = uint8_t(word >> 8);
}
// High byte first, the reverse of put16.
void put24(std::vector<uint8_t>& image, uint32_t at, uint32_t v) {
  image[at] = uint8_t(v >> 16);
  image[at + 1] = uint8_t(v >> 8);
  image[at + 2] = uint8_t(v);
}
// For example, the section table at 0xA100 in RAM is written at 0x1100 in the image.
uint32_t in_image(uint16_t ram) { return uint32_t(ram - k_copied_to + k_copied_from); }

}  // namespace

// Track 1 gives 0xA405. If its script has 4 bytes, the next record starts at 0xA409 and track 2
// gives 0xA40E.
uint16_t dmb_script_address(const dmb_image_layout& layout, int n) {
  uint32_t at = k_records;
  for (int i = 1; i < n; i++) at += 5 + uint32_t(layout.tracks[size_t(i - 1)].script.size());
  return uint16_t(at + 5);
}

std::vector<uint8_t> dmb_program_image(const dmb_image_layout& layout) {
  std::vector<uint8_t> image(k_image_bytes, 0);
  EXPECT_LE(layout.tracks.size(), k_tracks_max);
  EXPECT_LE(layout.sections.size(), k_sections_max);
  uint32_t at = 0x011D;
  // Bit 7 is masked off because the 0x80 written after the loop marks the end of the pattern.
  for (uint8_t led : layout.leds) image[at++] = led & 0x7F;
  image[at] = 0x80;
  const uint16_t handlers[] = {0x02D3, 0x02CD, 0x031A, 0x033C};
  for (int i = 0; i < 4; i++) put16(image, 0x02C5 + 2 * i, handlers[i]);
  const uint16_t ops[] = {0x0485, 0x0490, 0x0498, 0x04AD};
  for (int i = 0; i < 16; i++) put16(image, 0x04C4 + 2 * i, i < 4 ? ops[i] : ops[0]);
  put16(image, k_copied_from, k_track_table);
  put16(image, k_copied_from + 2, k_dmb_section_table);
  // One more than the track count: three tracks store 4.
  image[k_copied_from + 4] = uint8_t(layout.tracks.size() + 1);
  image[k_copied_from + 5] = layout.scale;
  for (size_t i = 0; i < layout.sections.size() && i < k_sections_max; i++) {
    put24(image, in_image(uint16_t(k_dmb_section_table + 6 * i)), layout.sections[i].start);
    put24(image, in_image(uint16_t(k_dmb_section_table + 6 * i + 3)), layout.sections[i].end);
  }
  uint32_t record = k_records;
  for (size_t i = 0; i < layout.tracks.size() && i < k_tracks_max; i++) {
    const dmb_track& t = layout.tracks[i];
    // The table entry holds the record's RAM address, while the record's bytes go to its place in
    // the image.
    put16(image, in_image(uint16_t(k_track_table + 2 * i)), uint16_t(record));
    const uint32_t p = in_image(uint16_t(record));
    EXPECT_LT(p + 5 + t.script.size(), k_image_bytes);
    put16(image, p, t.fade_in_step);
    image[p + 2] = t.volume;
    image[p + 3] = t.channel_mode;
    image[p + 4] = t.first_section;
    for (size_t j = 0; j < t.script.size(); j++) image[p + 5 + j] = t.script[j];
    record += 5 + uint32_t(t.script.size());
  }
  return image;
}

}  // namespace kt_test
