// The pieces of the program's start-up: the command line and the ROM
// images. main (program/, the composition root) runs the sequence.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/startup/kaltorrecomp.h"

// The title of the window and of every start-up message box.
constexpr const char* k_program_title = "Vorn Race";
// A ROM set in a folder with a longer path has its sibling archive looked
// for in the working directory.
constexpr size_t k_sibling_dir_max = 1000;
// Room for every sibling path.
constexpr size_t k_sibling_path_size = k_sibling_dir_max + 16;

// An argument the program does not take, and why: no option of that name
// and no field number, or an option standing last without its value.
struct kt_cmdline_ignored {
  const char* arg;
  int missing_value;
};

struct kt_cmdline {
  const char* zip_path;     // the ROM set, "vorn.zip" by default
  const char* roms_dir;     // loose images, "roms" by default
  uint64_t stop_after;      // the field after which the program stops; 0 never
  const char* halvex_dump;  // where to write the imported car's pack, or null
  int help;                 // --help or -h: the usage, and nothing started
  std::vector<kt_cmdline_ignored> ignored;  // in the order given
};

// Reads the arguments; tells nothing (kt_cmdline_tell does). An argument
// that is neither an option nor a field number still stands for the stop
// field, as 0.
kt_cmdline kt_cmdline_parse(int argc, char** argv);
// Names each ignored argument on the console, one line each.
void kt_cmdline_tell(const kt_cmdline& cl);
// The usage: the options, the field number and the files read and written.
void kt_cmdline_usage();
// A number of the command line: decimal, 0x hexadecimal or octal with a
// leading 0, the whole text; text that is no number gives 0.
uint64_t kt_cmdline_number(const char* text);
// True when the whole text is such a number (one that fits in 64 bits).
bool kt_cmdline_is_number(const char* text);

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
[[nodiscard]] kt_loose_image kt_load_loose_images(const char* dir, kaltorrecomp_cfg* cfg);

// Shows a start-up failure the user must see: on the console and in an
// error message box.
void kt_startup_error(const char* console_text, const char* box_text);

// Puts the ROM set's images into the record, or, when there is no archive
// that opens or it gives no program, the loose images of the command line's
// folder; an archive the set check refuses ends the start. 0 when the
// program image is there; otherwise the exit status (2) after the user was
// shown why.
[[nodiscard]] int kt_startup_roms(const kt_cmdline& cl, kaltorrecomp_cfg* cfg);

// The music board's streamed mode: the MPEG image written to the file (an
// identical file is kept), then the resident image freed, its size kept as
// the stream's length. 0 when the file holds the image.
[[nodiscard]] int kt_startup_mpeg_spool(kaltorrecomp_cfg* cfg, const char* path);
