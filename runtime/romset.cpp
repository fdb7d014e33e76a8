// The ROM set. The set's chip table is not known to this build, so no
// archive can pass the check: an archive that exists is refused as not the
// split set, and one that cannot be opened lets start-up use loose images.
#include "runtime/romset.h"

#include <cstdio>
#include <cstring>

namespace {

void* zip_open(const char*) { return nullptr; }
int zip_stream(void*, const char*, romset_chunk_fn, void*) { return 0; }
void zip_close(void*) {}

}  // namespace

const romset_zip_ops romset_halvex_zip_ops = {zip_open, zip_stream, zip_close};

int romset_load_zip(const char* path, romset_result* result) {
  std::memset(result, 0, sizeof *result);
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return 0;
  std::fclose(f);
  result->refused = 1;
  return 0;
}
