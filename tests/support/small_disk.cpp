// Mounting and unmounting the tmpfs of SmallDisk through mount(2), without a shell.
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quorvia::test_support {

// Errors are not thrown: if the folder cannot be created, the mount fails as well and mounted_
// stays false.
SmallDisk::SmallDisk(const std::filesystem::path& folder, std::size_t bytes, bool read_only) : folder_(folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree even while a file on it is still open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

// Gives 0 when the file system cannot be asked, which also ends the loop in fill_until.
std::size_t SmallDisk::free_bytes() const {
  struct statvfs info {};
  if (::statvfs(folder_.c_str(), &info) != 0) return 0;
  return static_cast<std::size_t>(info.f_bavail) * info.f_frsize;
}

void SmallDisk::fill_until(std::size_t left, const char* name) const {
  const int fd = ::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'f');
  // Writes whole blocks of 4096 bytes: with `left` at 10000 it goes on while more than 14096 bytes
  // are free. A refused write ends it early.
  while (free_bytes() > left + block.size())
    if (::write(fd, block.data(), block.size()) <= 0) break;
  ::close(fd);
}

bool SmallDisk::make_read_only() const {
  return mounted_ && ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace quorvia::test_support
