// The program's start-up: the command line, the ROM images, the per-field
// hook and the whole sequence from the environment lock to shut-down.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/kaltorrecomp.h"

struct kt_cmdline {
  const char* zip_path;     // the ROM set, "vorn.zip" by default
  const char* roms_dir;     // loose images, "roms" by default
  uint64_t stop_after;      // the field after which the program stops; 0 never
  const char* halvex_dump;  // where to write the imported car's pack, or null
};

kt_cmdline kt_cmdline_parse(int argc, char** argv);
// A number of the command line: decimal, 0x hexadecimal or octal with a
// leading 0; text that is no number gives 0.
uint64_t kt_cmdline_number(const char* text);

// The sibling archive beside the ROM set: its directory (through the last
// '/' or '\') followed by "velmarex.zip".
void kt_sibling_path(const char* rom_path, char* out, size_t size);

// What became of a loose image.
enum kt_loose_image : int {
  k_loose_absent = 0,   // no file of that name
  k_loose_loaded = 1,
  k_loose_refused = 2,  // a file, but not one to use: the console says why
};

// Reads the loose images from dir into the record's ROM slots; a refused
// image stays empty. Answers what became of the program image.
kt_loose_image kt_load_loose_images(const char* dir, kaltorrecomp_cfg* cfg);

// The per-field hook: the link identity from field 100, the stop field.
void on_field();
void kt_set_stop_after(uint64_t field);

// Shows a start-up failure the user must see: on the console and in an
// error message box.
void kt_startup_error(const char* console_text, const char* box_text);

int vorn_main(int argc, char** argv);
