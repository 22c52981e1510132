// A small or read-only file system for the tests of full disks and read-only project folders:
// a tmpfs of a chosen size mounted on a folder for the object's lifetime. Mounting needs the
// right to mount (root in the test container); where it is missing, mounted() is false and the
// test skips. The folder is created when missing and stays after the unmount.
#pragma once

#include <cstddef>
#include <filesystem>

namespace quorvia::test_support {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, std::size_t bytes, bool read_only = false);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Free bytes left on the file system.
  std::size_t free_bytes() const;
  // Fills the file system with the file `name` until only about `left` bytes stay free.
  void fill_until(std::size_t left, const char* name = "fuellung.bin") const;
  // Mounts it again read-only, keeping what was written on it (a project copied onto a disk
  // that is then write-protected); false where that is refused.
  bool make_read_only() const;

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace quorvia::test_support
