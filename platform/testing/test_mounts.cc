/*
 * Mounts throwaway file systems for tests: Tmpfs mounts directly, while Ext4 sizes an image file,
 * formats it by running mkfs.ext4 in a child process, binds it to a free loop device and mounts
 * that. Each step's failure returns text built from errno, and TestMount keeps the mount flag and
 * loop descriptor that its destructor, Unmount and MountAgain use.
 */
#include "platform/testing/test_mounts.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace korvex::testing {
namespace {

namespace fs = std::filesystem;

// Must be called right after the failing call, before anything else can change errno.
std::string Failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Runs a program with arguments and waits; true when it exited with 0.
bool RunProgram(const std::vector<std::string>& args) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // Silences the tool's output in the child; exec keeps these descriptors.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    // execv does not search PATH, so args[0] must be a full path, as FindMkfs gives.
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // Retried when a signal interrupts the wait.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string FindMkfs() {
  for (const char* path : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

}  // namespace

std::string RandomUuid() {
  std::random_device random;
  unsigned char bytes[16];
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  // Sets the version nibble to 4 and the top variant bits to 10, as a random UUID has.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-"
                "%02x%02x%02x%02x%02x%02x",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5],
                bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
                bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

TestMount::~TestMount() {
  // The mount goes before the loop device it uses is cleared and closed.
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  if (loop_fd_ >= 0) {
    ioctl(loop_fd_, LOOP_CLR_FD, 0);
    close(loop_fd_);
  }
}

std::string TestMount::Tmpfs(const fs::path& folder,
                             std::unique_ptr<TestMount>* mount) {
  if (geteuid() != 0) return "mounting needs root";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
    return Failed("mount tmpfs");
  }
  mount->reset(new TestMount());
  (*mount)->folder_ = folder;
  (*mount)->mounted_ = true;
  return "";
}

std::string TestMount::Ext4(const fs::path& image, const fs::path& folder,
                            const std::string& uuid, const std::string& label,
                            std::unique_ptr<TestMount>* mount) {
  if (geteuid() != 0) return "mounting needs root";
  const std::string mkfs = FindMkfs();
  if (mkfs.empty()) return "no mkfs.ext4 here";
  {
    const int file = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (file < 0) return Failed("image");
    // 8 << 20 is 8,388,608 bytes, i.e. 8 MiB.
    const bool sized = ftruncate(file, 8 << 20) == 0;
    close(file);
    if (!sized) return Failed("image size");
  }
  // -q quiets, -F lets mkfs format a regular file without asking, -U and -L set the UUID and
  // label.
  if (!RunProgram({mkfs, "-q", "-F", "-U", uuid, "-L", label, image})) {
    return "mkfs.ext4 failed";
  }

  // Held in a unique_ptr so every early return after a loop device is bound releases it through
  // the destructor.
  std::unique_ptr<TestMount> made(new TestMount());
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) return Failed("/dev/loop-control");
  const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (backing < 0) {
    close(control);
    return Failed("image");
  }
  // Another process may take the free device first: try again.
  for (int attempt = 0; attempt < 20 && made->loop_fd_ < 0; ++attempt) {
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    const std::string path = "/dev/loop" + std::to_string(number);
    const int loop = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0) continue;
    // Binding fails if another process bound that device meanwhile; the next attempt asks for a
    // free number again.
    if (ioctl(loop, LOOP_SET_FD, backing) != 0) {
      close(loop);
      continue;
    }
    made->loop_fd_ = loop;
    made->loop_path_ = path;
  }
  // Saved before close() can change errno, so the message reports the last loop failure.
  const int failure = errno;
  close(backing);
  close(control);
  if (made->loop_fd_ < 0) {
    errno = failure;
    return Failed("no loop device");
  }
  struct stat st {};
  if (fstat(made->loop_fd_, &st) != 0) return Failed("loop device");
  made->device_ = st.st_rdev;
  const std::string why = made->MountAgain(folder);
  if (!why.empty()) return why;
  *mount = std::move(made);
  return "";
}

bool TestMount::Unmount() {
  if (!mounted_) return false;
  // mounted_ stays true when umount2 fails, so the destructor tries again.
  mounted_ = umount2(folder_.c_str(), MNT_DETACH) != 0;
  return !mounted_;
}

std::string TestMount::MountAgain(const fs::path& folder) {
  // A tmpfs has no loop path, and a mounted one must be unmounted first.
  if (loop_path_.empty() || mounted_) return "nothing to mount";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  if (::mount(loop_path_.c_str(), folder.c_str(), "ext4", 0, nullptr) != 0) {
    return Failed("mount ext4");
  }
  folder_ = folder;
  mounted_ = true;
  return "";
}

}  // namespace korvex::testing
