// Preloaded into a program under test to play a full disk for one file: every write to
// a descriptor whose path contains QUORVIA_TEST_FULL_DISK fails with ENOSPC, all other
// writes go through. Lets a test watch the real program meet a full disk at exactly the
// file it cares about, without filling a real file system.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

bool is_full(int fd) {
  const char* part = getenv("QUORVIA_TEST_FULL_DISK");
  if (part == nullptr || *part == '\0') return false;
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return strstr(target, part) != nullptr;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  if (is_full(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, data, size);
}
