// Files the program rewrites whole (settings, the nv file, screenshots,
// diagnostic dumps) and files it reads whole (ROM images). A rewrite never
// leaves the old file half replaced: the new contents go to a temporary file
// in the target's own folder, reach the disk, and a rename puts them in
// place in one step.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a rewrite of path lands, so that a symbolic link the user made
// stays a link: path itself, or the name at the end of the chain of links
// at path (a relative link read from its own link's folder). The end need
// not exist: a link to a file not made yet leads to a new file there.
// Returns 0 with *target set, or an errno: ELOOP for a chain that does not
// end (a loop), or why a link of it could not be read.
[[nodiscard]] int os_file_target(const char* path, std::string* target);

// The reason a rewrite of path failed, as a message says it: the errno's
// text, and for a path that is a symbolic link also where it leads ("No
// such file or directory; vornrace.nv is a link to gone/board.nv"), since
// the user sees the link, not the missing folder or the loop behind it.
std::string os_file_why(const char* path, int error);

// Replaces the file at path by n bytes. The temporary file is made by
// mkstemp beside the target as "<name>.tmp-XXXXXX" (so no existing file or
// link is ever followed or overwritten), gets the target's permission bits
// (a new file gets 0666 less the umask), is written whole with retries,
// fsynced, renamed over the target, and the folder is fsynced. Temporary
// files of the same target left by an earlier save that was killed are
// removed first. The target is os_file_target's: a link at path is kept
// and the file at its end replaced (or made); a target that is neither a
// regular file nor a link (a device, a pipe) is written in place; a
// read-only target is refused (EACCES).
// Returns 0, or the errno of the step that failed (the old file then stands
// and no temporary file is left).
[[nodiscard]] int os_file_replace(const char* path, const void* bytes, size_t n);

// For formats whose reader knows the temporary file's name (the nv file's
// "<path>.new"), the two halves of a rewrite; the caller puts the
// temporary file beside os_file_target's target and renames it over that
// target, so that a link stays a link. os_file_write_new writes a
// new file at temp_path whole and to the disk: an existing entry of that
// name (file or link) is removed, never followed, and the name is created
// anew exclusively; it gets like_path's permission bits when that is a
// regular file whose owner may read and write it (else the bits of a new
// file: a copy of unusable bits would make the new file unusable too). A
// failed write removes it again. os_file_rename then puts it
// in place and makes the rename durable. Both return 0 or an errno.
[[nodiscard]] int os_file_write_new(const char* temp_path, const char* like_path, const void* bytes,
                                    size_t n);
[[nodiscard]] int os_file_rename(const char* from, const char* to);
// Renames from to to unless something (a file, a folder, a link) is at to:
// 0, EEXIST when the name is taken, or another errno. The name is never
// replaced, not even by a race with another process.
[[nodiscard]] int os_rename_no_replace(const char* from, const char* to);

// Moves the file at path aside to "<path><suffix>", or when that name is
// taken to "<path><suffix>.2", ".3" and so on: an earlier copy is never
// replaced. *kept (may be null) gets the name used. Returns 0 or an errno
// (EEXIST when every name up to k_os_keep_aside_max is taken).
constexpr int k_os_keep_aside_max = 999;
[[nodiscard]] int os_file_keep_aside(const char* path, const char* suffix, std::string* kept);
// The name os_file_keep_aside would move path to now (a message can name
// it before the move); empty when every name is taken.
std::string os_file_aside_name(const char* path, const char* suffix);

// The pattern of os_file_replace's temporary files for a target.
constexpr const char* k_os_temp_infix = ".tmp-";

// Why os_file_read refused a file.
enum os_read_result : int {
  k_os_read_ok = 0,
  k_os_read_absent,       // no such file
  k_os_read_not_regular,  // a folder, a pipe, a device
  k_os_read_too_big,      // larger than the limit
  k_os_read_short,        // ended before the size it had when opened
  k_os_read_failed,       // could not be opened or read; errno_out says why
};

// Reads a regular file whole, at most limit bytes, without ever blocking on
// a pipe. On success out holds the file; a file refused as too big leaves
// out empty and *size its length (at least limit + 1); otherwise *size is
// what was read. errno_out (may be null) says why a read failed.
[[nodiscard]] os_read_result os_file_read(const char* path, uint64_t limit,
                                          std::vector<uint8_t>* out, uint64_t* size,
                                          int* errno_out);
