// The older renderer's own texture memory: 2,048 x 2,048 texels of 16 bits
// in two pages with their mip levels, the map of texels ever written, the
// uploads from the texture FIFO and the VROM port, the texel formats and
// the filtered fetch the rasterizer samples with.
#pragma once
#include <cstdint>

struct kt_state_stream;

constexpr uint32_t k_sheet_side = 2048;
constexpr uint32_t k_sheet_texels = k_sheet_side * k_sheet_side;

// Allocates the memory and the map (zeroed) when absent; 0 when that fails.
int r3dref_texmem_ensure();
// The memory and the map, or null before the first use.
uint16_t* r3dref_sheet();
uint8_t* r3dref_sheet_set();

// Writes one texture (all its levels) from the upload's source units;
// refused uploads write and count nothing.
void upload_texture(uint32_t header, const uint8_t* data, uint64_t length);
// Every entry of a texture queue byte stream, from its start.
void r3dref_parse_queue(const uint8_t* bytes, uint64_t used);
// The runtime's FIFO, fed when it holds more bytes than were seen.
void r3dref_feed_queue();
// The FIFO fed at the board's flush, just before the runtime empties it.
void r3dref_fifo_flush();
// A load through the VROM texture port: the source word address, the header
// and the control word, each as the board sees it.
void r3dref_vrom_texture(uint32_t r0, uint32_t r1, uint32_t r2);

// 0xAARRGGBB of one texel in format 0 to 7; the flag makes a full-white
// grey texel of formats 5 and 6 transparent.
uint32_t texel_argb(uint32_t format, uint16_t texel, int flag);
// The bilinear fetch of level `level` of a texture at (u, v) in level-0
// texels: 0xAARRGGBB, or -1 when a texel was never written.
int64_t sample_level(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t page, uint32_t format,
                     int flag, uint32_t mirror, double u, double v, uint32_t level);

// KT_TEX_DUMP: once the field count reaches KT_TEX_DUMP_AT (0 by default),
// the texture memory is written raw (2 bytes a texel, host order) to the
// file the switch names in the dump folder ("dump" in the working folder,
// made when absent). A name with a folder separator, "..", or nothing is
// refused with a line. Answers 1 when it wrote.
int r3dref_tex_dump(uint64_t field);
// Whether a dump file name stays in the dump folder.
[[nodiscard]] int r3dref_dump_name_ok(const char* name);

// Accepted uploads since start, and the FIFO bytes seen.
uint32_t r3dref_tex_uploads();
uint64_t r3dref_fifo_seen();

// The save-state blocks: texture memory, written map, FIFO bytes seen and
// upload count, in every state file.
void r3dref_state(kt_state_stream* s);

// Tests only: frees the memory and forgets the counts.
void r3dref_texmem_reset();
