// The imported car's pack, built from the sibling game's archive: where the
// archive is, the build started early in the background, and the dump of
// the pack to a file.
#pragma once

struct romset_zip_ops;

// Remembers the zip reader and the sibling archive's path (up to 1,023
// characters) the pack is built with.
void kaltorrecomp_halvex_set_romzip(const romset_zip_ops* zip, const char* sibling_path);
// Starts the pack's build in the background when it can be built.
void kaltorrecomp_halvex_preload();
// Builds the pack and writes it to path: 0 when written, else 1.
[[nodiscard]] int kaltorrecomp_halvex_dump(const char* path);
