// File systems that a test mounts for itself, where the host lets it: as
// root, on a kernel that allows mounts here, with mkfs.ext4 for a real
// file system on a loop device. Each factory returns the empty text on
// success, else why it could not (for GTEST_SKIP). A mount goes (lazily)
// when its object does, and its loop device is let go.
#ifndef KORVEX_PLATFORM_TESTING_TEST_MOUNTS_H_
#define KORVEX_PLATFORM_TESTING_TEST_MOUNTS_H_

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace korvex::testing {

class TestMount {
 public:
  ~TestMount();
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;

  // A 1 MiB tmpfs on `folder`, which is made when missing.
  static std::string Tmpfs(const std::filesystem::path& folder,
                           std::unique_ptr<TestMount>* mount);

  // An ext4 file system with `uuid` and `label`, in the image file `image`
  // (made anew, 8 MiB) on a free loop device, mounted on `folder` (made
  // when missing).
  static std::string Ext4(const std::filesystem::path& image,
                          const std::filesystem::path& folder,
                          const std::string& uuid, const std::string& label,
                          std::unique_ptr<TestMount>* mount);

  // Unmounts now (lazily: it leaves the mount table at once); true when it
  // did. The loop device stays until the object goes.
  bool Unmount();
  // Mounts the same file system again, on `folder`; the empty text or why
  // not. Only for Ext4.
  std::string MountAgain(const std::filesystem::path& folder);

  const std::filesystem::path& folder() const { return folder_; }
  // The number of the loop device (0 for a tmpfs).
  dev_t device() const { return device_; }

 private:
  TestMount() = default;

  std::filesystem::path folder_;
  bool mounted_ = false;
  int loop_fd_ = -1;
  std::string loop_path_;
  dev_t device_ = 0;
};

// A random UUID in the usual form, so that file systems of tests that run
// at the same time never share one.
std::string RandomUuid();

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_TEST_MOUNTS_H_
