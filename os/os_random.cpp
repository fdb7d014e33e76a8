// The kernel's random source through getrandom.
#include "os/os_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

int os_random_fill(uint8_t* buffer, size_t n) {
  if (n == 0) return 0;
  if (!buffer) return -1;
  size_t done = 0;
  while (done < n) {
    // Reads of more than 256 bytes may come back short, and a signal may cut
    // one; the rest is asked for again.
    ssize_t got = getrandom(buffer + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::memset(buffer, 0, n);
      return -1;
    }
    done += size_t(got);
  }
  return 0;
}
