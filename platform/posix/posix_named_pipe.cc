#include "platform/posix/posix_named_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/posix/korvex_root.h"
#include "platform/text.h"

namespace korvex::posix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\";
// Limits of the listening end: a request is short text, and a client that
// neither finishes nor closes must not hold the listener.
constexpr size_t kMaxRequestSize = 64 * 1024;
constexpr int kRequestTimeoutMs = 5000;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::filesystem::path PipeFolder(const std::filesystem::path& root) {
  return (root.empty() ? KorvexRoot() : root) / "run" / "pipe";
}

// The socket address of `name` in the folder open as folder_fd. A path
// too long for a socket address goes through the open folder instead.
bool MakeAddress(const std::filesystem::path& folder, int folder_fd,
                 const std::string& name, sockaddr_un* address,
                 socklen_t* length) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::string path = (folder / name).string();
  if (path.size() >= sizeof address->sun_path) {
    path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + name;
    if (path.size() >= sizeof address->sun_path) return false;
  }
  std::memcpy(address->sun_path, path.data(), path.size());
  *length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - Clock::now())
                  .count();
  if (left < 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits for `events` on fd until the deadline: true when they came.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry = {fd, events, 0};
    int result = ::poll(&entry, 1, RemainingMs(deadline));
    if (result > 0) return true;
    if (result == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Sends all of data; false when the other end went away or the deadline
// passed.
bool SendAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

class HostNamedPipeClient : public NamedPipeClient {
 public:
  HostNamedPipeClient(std::filesystem::path root, uint32_t reply_timeout_ms)
      : root_(std::move(root)), reply_timeout_ms_(reply_timeout_ms) {}

  Win32Error CallNamedPipe(std::wstring_view pipe_name,
                           std::string_view request, size_t reply_size,
                           std::string* reply) override {
    reply->clear();
    std::optional<std::string> name = NamedPipeSocketName(pipe_name);
    if (!name) return kErrorInvalidName;
    int fd = -1;
    Win32Error error = ConnectTo(*name, &fd);
    if (error != kErrorSuccess) return error;
    Descriptor connection(fd);
    Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(reply_timeout_ms_);
    if (!SendAll(fd, request, deadline)) return kErrorBrokenPipe;
    // The end of the request: the listener reads until here.
    if (::shutdown(fd, SHUT_WR) != 0) return kErrorBrokenPipe;
    return ReadReply(fd, reply_size, deadline, reply);
  }

 private:
  Win32Error ConnectTo(const std::string& name, int* fd) {
    std::filesystem::path folder = PipeFolder(root_);
    Descriptor folder_fd(
        ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd.valid()) {
      return errno == EACCES ? kErrorAccessDenied : kErrorFileNotFound;
    }
    sockaddr_un address;
    socklen_t length;
    if (!MakeAddress(folder, folder_fd.get(), name, &address, &length)) {
      return kErrorFilenameExcedRange;
    }
    *fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (*fd < 0) return kErrorTooManyOpenFiles;
    int result;
    do {
      result = ::connect(*fd, reinterpret_cast<sockaddr*>(&address), length);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return kErrorSuccess;
    int connect_error = errno;
    ::close(*fd);
    *fd = -1;
    switch (connect_error) {
      case EAGAIN:
      case EINPROGRESS:
        // Every place in the listener's queue is taken.
        return kErrorPipeBusy;
      case EACCES:
      case EPERM:
        return kErrorAccessDenied;
      default:
        // Missing, left behind by a listener that ended, or not a socket:
        // no pipe of that name is there.
        return kErrorFileNotFound;
    }
  }

  static Win32Error ReadReply(int fd, size_t reply_size,
                              Clock::time_point deadline, std::string* reply) {
    char chunk[4096];
    for (;;) {
      if (reply->size() == reply_size && reply_size > 0) {
        // The buffer is full: the reply fits when nothing more is there.
        ssize_t more = ::recv(fd, chunk, 1, MSG_PEEK | MSG_DONTWAIT);
        return more > 0 ? kErrorMoreData : kErrorSuccess;
      }
      if (!WaitFor(fd, POLLIN, deadline)) {
        // A listener that answered but keeps the connection open has
        // still answered.
        return reply->empty() ? kErrorTimeout : kErrorSuccess;
      }
      ssize_t received = ::recv(fd, chunk, sizeof chunk, 0);
      if (received > 0) {
        size_t room = reply_size - reply->size();
        size_t take = std::min(room, static_cast<size_t>(received));
        reply->append(chunk, take);
        if (take < static_cast<size_t>(received)) return kErrorMoreData;
        continue;
      }
      if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Closed (or reset) by the listener: the reply ends here, and no
      // reply at all means the pipe broke.
      return reply->empty() ? kErrorBrokenPipe : kErrorSuccess;
    }
  }

  std::filesystem::path root_;
  uint32_t reply_timeout_ms_;
};

class HostNamedPipeListener : public NamedPipeListener {
 public:
  HostNamedPipeListener(std::filesystem::path folder, std::string name,
                        int listen_fd, dev_t device, ino_t inode)
      : folder_(std::move(folder)),
        name_(std::move(name)),
        listen_fd_(listen_fd),
        device_(device),
        inode_(inode) {}

  ~HostNamedPipeListener() override {
    // Remove the socket only while it is still ours: a listener that took
    // the name over since keeps its socket.
    struct stat st;
    std::string path = (folder_ / name_).string();
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == device_ &&
        st.st_ino == inode_) {
      ::unlink(path.c_str());
    }
  }

  Win32Error ServeOne(
      uint32_t timeout_ms,
      const std::function<std::string(const std::string&)>& answer,
      std::string* request) override {
    Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (!WaitFor(listen_fd_.get(), POLLIN, deadline)) {
        return kErrorWaitTimeout;
      }
      int fd = ::accept4(listen_fd_.get(), nullptr, nullptr,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) continue;  // gone before it was taken, or interrupted
      Descriptor client(fd);
      Clock::time_point client_deadline =
          Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
      std::string received = ReadRequest(fd, client_deadline);
      // A client that sends nothing (one that only checks whether the pipe
      // is served) gets no answer.
      if (received.empty()) continue;
      SendAll(fd, answer(received), client_deadline);
      *request = std::move(received);
      return kErrorSuccess;
    }
  }

 private:
  static std::string ReadRequest(int fd, Clock::time_point deadline) {
    std::string request;
    char chunk[4096];
    for (;;) {
      if (!WaitFor(fd, POLLIN, deadline)) break;
      ssize_t received = ::recv(fd, chunk, sizeof chunk, 0);
      if (received > 0) {
        // Past the limit the rest is read and dropped, so that the client
        // still gets its answer.
        request.append(chunk, std::min(static_cast<size_t>(received),
                                       kMaxRequestSize - request.size()));
        continue;
      }
      if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;  // the client finished its request
    }
    return request;
  }

  std::filesystem::path folder_;
  std::string name_;
  Descriptor listen_fd_;
  dev_t device_;
  ino_t inode_;
};

// Whether a listener answers on the socket at `address`.
bool SomeoneListens(const sockaddr_un& address, socklen_t length) {
  Descriptor probe(
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return false;
  int result = ::connect(probe.get(),
                         reinterpret_cast<const sockaddr*>(&address), length);
  return result == 0 || errno == EAGAIN || errno == EINPROGRESS;
}

}  // namespace

std::optional<std::string> NamedPipeSocketName(std::wstring_view pipe_name) {
  if (!StartsWithIgnoringCase(pipe_name, kPipePrefix)) return std::nullopt;
  std::wstring_view name = pipe_name.substr(kPipePrefix.size());
  if (name.empty() || name == L"." || name == L".." ||
      name.find_first_of(std::wstring_view(L"/\0", 2)) !=
          std::wstring_view::npos) {
    return std::nullopt;
  }
  return EncodeUtf8(name);
}

std::unique_ptr<NamedPipeClient> NewNamedPipeClient(std::filesystem::path root,
                                                    uint32_t reply_timeout_ms) {
  return std::make_unique<HostNamedPipeClient>(std::move(root),
                                               reply_timeout_ms);
}

Win32Error ListenOnNamedPipe(std::wstring_view pipe_name,
                             const std::filesystem::path& root, int backlog,
                             std::unique_ptr<NamedPipeListener>* listener) {
  std::optional<std::string> name = NamedPipeSocketName(pipe_name);
  if (!name) return kErrorInvalidName;
  std::filesystem::path folder = PipeFolder(root);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  Descriptor folder_fd(
      ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid()) {
    return errno == EACCES ? kErrorAccessDenied : kErrorPathNotFound;
  }
  sockaddr_un address;
  socklen_t length;
  if (!MakeAddress(folder, folder_fd.get(), *name, &address, &length)) {
    return kErrorFilenameExcedRange;
  }

  struct stat st;
  bool replace_stale = false;
  if (::fstatat(folder_fd.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
      0) {
    replace_stale = true;
    // Never take over a name that holds something else, nor a pipe that
    // is served.
    if (!S_ISSOCK(st.st_mode) || SomeoneListens(address, length)) {
      return kErrorAlreadyExists;
    }
  }

  // Bind and listen under a private name, then give the socket its name:
  // whoever finds the name finds a listener.
  static std::atomic<unsigned> counter{0};
  std::string temporary = "." + *name + "." + std::to_string(::getpid()) + "." +
                          std::to_string(counter++);
  sockaddr_un temporary_address;
  socklen_t temporary_length;
  if (!MakeAddress(folder, folder_fd.get(), temporary, &temporary_address,
                   &temporary_length)) {
    return kErrorFilenameExcedRange;
  }
  Descriptor listen_fd(
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listen_fd.valid()) return kErrorTooManyOpenFiles;
  if (::bind(listen_fd.get(), reinterpret_cast<sockaddr*>(&temporary_address),
             temporary_length) != 0) {
    return errno == EACCES ? kErrorAccessDenied : kErrorGenFailure;
  }
  // Clients of every user may call the pipe, as on the host whose pipes
  // these are.
  if (::fchmodat(folder_fd.get(), temporary.c_str(), 0666, 0) != 0 ||
      ::listen(listen_fd.get(), backlog) != 0 ||
      ::renameat2(folder_fd.get(), temporary.c_str(), folder_fd.get(),
                  name->c_str(), replace_stale ? 0 : RENAME_NOREPLACE) != 0 ||
      ::fstatat(folder_fd.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
          0) {
    int error = errno;
    ::unlinkat(folder_fd.get(), temporary.c_str(), 0);
    // Another listener took the name in the meantime.
    return error == EEXIST ? kErrorAlreadyExists : kErrorGenFailure;
  }
  *listener = std::make_unique<HostNamedPipeListener>(
      folder, *name, listen_fd.release(), st.st_dev, st.st_ino);
  return kErrorSuccess;
}

}  // namespace korvex::posix
