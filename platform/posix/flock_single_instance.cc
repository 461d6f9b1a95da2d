#include "platform/posix/flock_single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/named_objects.h"
#include "platform/posix/korvex_root.h"
#include "platform/posix/win32_errno.h"
#include "platform/text.h"

namespace korvex::posix {
namespace {

// A name that stays one file name: separators and control characters
// become '_'.
std::string FileNamePart(std::string text) {
  for (char& c : text) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  if (text.empty() || text == "." || text == "..") text = "_" + text;
  return text;
}

std::string SessionName() {
  for (const char* variable : {"KORVEX_SESSION_ID", "XDG_SESSION_ID"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "0";
}

class FlockSingleInstance final : public SingleInstance {
 public:
  Win32Error Claim(std::wstring_view name, bool* already_running) override {
    *already_running = false;
    const std::filesystem::path folder = KorvexRoot() / "run" / "instance";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Win32ErrorFromErrno(error.value());
    const std::filesystem::path file =
        folder / (FileNamePart(EncodeUtf8(StripObjectNamespace(name))) + "." +
                  FileNamePart(SessionName()));
    // Close-on-exec: a program this process starts must not keep the
    // claim alive after this process has ended.
    int descriptor =
        ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) return Win32ErrorFromErrno(errno);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      const int lock_error = errno;
      ::close(descriptor);
      if (lock_error == EWOULDBLOCK) {
        *already_running = true;
        return kErrorSuccess;
      }
      return Win32ErrorFromErrno(lock_error);
    }
    // The descriptor stays open, and the claim held, for the process's
    // life.
    return kErrorSuccess;
  }
};

}  // namespace

std::unique_ptr<SingleInstance> NewFlockSingleInstance() {
  return std::make_unique<FlockSingleInstance>();
}

}  // namespace korvex::posix
