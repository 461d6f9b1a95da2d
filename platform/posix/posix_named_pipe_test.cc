/*
 * Tests a named-pipe emulation over Unix domain sockets. ListenOnNamedPipe binds a socket for a
 * pipe name under a root folder, ServeOne answers one request, and a client from
 * NewNamedPipeClient sends a request and reads the reply with CallNamedPipe. SetUp gives each test
 * a fresh temporary root, so socket paths never collide between tests, and TearDown removes that
 * root with whatever is left in it. The tests pin down the errors a caller sees for a missing,
 * busy, silent or misnamed pipe, the exact bytes passed each way, and that a listener holds its
 * socket name only while it lives.
 */
#include "platform/posix/posix_named_pipe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::wstring_view kPipe = L"\\\\.\\pipe\\pelleronexp_pipe";

class NamedPipeTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-pipe-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the folder it
    // created.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Every test calls through this one client, made for the fresh root.
    client_ = NewNamedPipeClient(root_, 500);
  }
  void TearDown() override {
    // Sockets from ConnectRaw stay open until here, so they keep occupying the listener's queue
    // for the whole test.
    for (int fd : raw_clients_) ::close(fd);
    fs::remove_all(root_);
  }

  fs::path SocketPath() const {
    // Where the tests expect the listener's socket for kPipe under the root.
    return root_ / "run" / "pipe" / "pelleronexp_pipe";
  }

  // Connects without sending, as a client that waits its turn.
  bool ConnectRaw() {
    // Non-blocking, so a connect to a full queue fails at once instead of waiting; that failure is
    // how ListenerThatDoesNotAcceptIsBusy sees the queue fill.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string path = SocketPath().string();
    // Copies the terminating NUL along with the path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
        0) {
      ::close(fd);
      return false;
    }
    raw_clients_.push_back(fd);
    return true;
  }

  // Calls the pipe and checks that the call did not wait.
  Win32Error CallPromptly(std::string_view request, std::string* reply) {
    auto start = std::chrono::steady_clock::now();
    // 32 bytes of room for the reply.
    Win32Error error = client_->CallNamedPipe(kPipe, request, 32, reply);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(2));
    return error;
  }

  fs::path root_;
  std::unique_ptr<NamedPipeClient> client_;
  std::vector<int> raw_clients_;
};

TEST_F(NamedPipeTest, NoListenerFailsAtOnce) {
  std::string reply;
  // No socket exists yet under the fresh root.
  EXPECT_EQ(CallPromptly("backup E\0"s, &reply), kErrorFileNotFound);
  // A socket left behind by a listener that ended.
  fs::create_directories(SocketPath().parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, SocketPath().c_str());
  // Bound but never listening, so a connect to it is refused; the client must report that as a
  // missing pipe too, not as a busy one.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(SocketPath()));
  EXPECT_EQ(CallPromptly("backup E\0"s, &reply), kErrorFileNotFound);
}

TEST_F(NamedPipeTest, ListenerThatDoesNotAcceptIsBusy) {
  std::unique_ptr<NamedPipeListener> listener;
  // This listener never accepts, so nothing is ever taken off its queue.
  ASSERT_EQ(ListenOnNamedPipe(kPipe, root_, 0, &listener), kErrorSuccess);
  int queued = 0;
  while (queued < 16 && ConnectRaw()) ++queued;
  // Sixteen tries bound the loop; reaching them means no connect failed and the busy state was
  // never set up.
  ASSERT_LT(queued, 16) << "the listener's queue never filled";
  std::string reply;
  // With the queue full, the call must fail with kErrorPipeBusy promptly instead of waiting for
  // room.
  EXPECT_EQ(CallPromptly("restore\0"s, &reply), kErrorPipeBusy);
}

TEST_F(NamedPipeTest, RequestAndReplyBytesArriveExactly) {
  std::unique_ptr<NamedPipeListener> listener;
  ASSERT_EQ(ListenOnNamedPipe(kPipe, root_, 4, &listener), kErrorSuccess);
  struct Case {
    std::string request;
    std::string answer;
    size_t reply_size;
    Win32Error error;
    std::string reply;
  };
  // Each case gives the request, the listener's answer, the room for the reply, and the error and
  // reply the client must get; the 100000-byte request is cut to its first 65536 bytes, yet the
  // call still succeeds.
  const Case cases[] = {
      {"backup E\0"s, "OK\0"s, 32, kErrorSuccess, "OK\0"s},
      {"\0\xFF\x01"s, std::string(32, 'r'), 32, kErrorSuccess,
       std::string(32, 'r')},
      {std::string(100000, 'x') + '\0', "\0"s, 32, kErrorSuccess, "\0"s},
      // A longer reply than the room for it.
      {"showui\0"s, std::string(40, 'r'), 32, kErrorMoreData,
       std::string(32, 'r')},
      // The listener closes without answering.
      {"restore\0"s, "", 32, kErrorBrokenPipe, ""},
  };
  for (const Case& c : cases) {
    std::string received;
    // ServeOne runs on its own thread because CallNamedPipe blocks until the answer arrives;
    // ServeOne must succeed in every case, even when the client sees an error.
    std::thread server([&] {
      EXPECT_EQ(
          listener->ServeOne(
              5000, [&](const std::string&) { return c.answer; }, &received),
          kErrorSuccess);
    });
    // Preset so that a reply left untouched would show; in the broken-pipe case it must come back
    // empty.
    std::string reply = "stale";
    EXPECT_EQ(client_->CallNamedPipe(kPipe, c.request, c.reply_size, &reply),
              c.error);
    // Joined before received is checked, since the server thread writes it.
    server.join();
    // The listener keeps at most 64 KiB of a request.
    EXPECT_EQ(received, c.request.substr(0, 64 * 1024));
    EXPECT_EQ(reply, c.reply);
  }
}

TEST_F(NamedPipeTest, ListenerThatNeverAnswersTimesOut) {
  std::unique_ptr<NamedPipeListener> listener;
  ASSERT_EQ(ListenOnNamedPipe(kPipe, root_, 4, &listener), kErrorSuccess);
  std::string reply;
  // No ServeOne runs, so the connection is never answered; the client must give up with
  // kErrorTimeout within CallPromptly's two-second bound.
  EXPECT_EQ(CallPromptly("showui\0"s, &reply), kErrorTimeout);
}

TEST_F(NamedPipeTest, NamesMustBePipeNames) {
  // The pipe prefix matches regardless of case, and the socket name is the rest.
  EXPECT_EQ(NamedPipeSocketName(L"\\\\.\\PIPE\\pelleronexp_pipe"),
            "pelleronexp_pipe");
  // A non-ASCII name becomes its UTF-8 bytes.
  EXPECT_EQ(NamedPipeSocketName(L"\\\\.\\pipe\\na\u00efve"), "na\xC3\xAFve");
  // Rejected: no pipe prefix, an empty name, the . and .. folder names, a slash inside the name,
  // and a server other than the local one.
  for (std::wstring_view bad :
       {L"pelleronexp_pipe", L"\\\\.\\pipe\\", L"\\\\.\\pipe\\..",
        L"\\\\.\\pipe\\.", L"\\\\.\\pipe\\a/b", L"\\\\server\\pipe\\x"}) {
    EXPECT_FALSE(NamedPipeSocketName(bad).has_value());
    std::string reply;
    // The client refuses each such name with kErrorInvalidName.
    EXPECT_EQ(client_->CallNamedPipe(bad, "x", 32, &reply), kErrorInvalidName);
  }
}

TEST_F(NamedPipeTest, ListenerOwnsItsNameWhileItLives) {
  std::unique_ptr<NamedPipeListener> first;
  ASSERT_EQ(ListenOnNamedPipe(kPipe, root_, 4, &first), kErrorSuccess);
  EXPECT_TRUE(fs::is_socket(SocketPath()));
  std::unique_ptr<NamedPipeListener> second;
  // A live socket for the name makes a second listener fail with kErrorAlreadyExists.
  EXPECT_EQ(ListenOnNamedPipe(kPipe, root_, 4, &second), kErrorAlreadyExists);
  // The probe of the second listener is no request of the first.
  std::string request;
  EXPECT_EQ(first->ServeOne(
                100, [](const std::string&) { return "x"; }, &request),
            kErrorWaitTimeout);
  first.reset();
  // Destroying the listener removes its socket, which frees the name for the next listener.
  EXPECT_FALSE(fs::exists(SocketPath()));
  EXPECT_EQ(ListenOnNamedPipe(kPipe, root_, 4, &second), kErrorSuccess);
  // Only the private names of the listeners were made besides the socket.
  EXPECT_EQ(std::distance(fs::directory_iterator(SocketPath().parent_path()),
                          fs::directory_iterator()),
            1);
}

TEST_F(NamedPipeTest, NeverReplacesWhatIsNotASocket) {
  fs::create_directories(SocketPath().parent_path());
  // A regular file at the socket path, which a listener must neither delete nor bind over.
  std::ofstream(SocketPath()) << "keep me";
  std::unique_ptr<NamedPipeListener> listener;
  EXPECT_EQ(ListenOnNamedPipe(kPipe, root_, 4, &listener), kErrorAlreadyExists);
  std::ifstream in(SocketPath());
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
}

TEST_F(NamedPipeTest, WorksUnderARootTooLongForASocketAddress) {
  // 120 extra characters push the socket path past the 108 bytes of Linux's sun_path, so listener
  // and client must reach the socket some other way than by its full path.
  fs::path deep = root_ / std::string(120, 'd');
  std::unique_ptr<NamedPipeListener> listener;
  ASSERT_EQ(ListenOnNamedPipe(kPipe, deep, 4, &listener), kErrorSuccess);
  std::string received;
  std::thread server([&] {
    listener->ServeOne(
        5000, [](const std::string&) { return "OK"; }, &received);
  });
  std::string reply;
  EXPECT_EQ(
      NewNamedPipeClient(deep)->CallNamedPipe(kPipe, "restore\0"s, 32, &reply),
      kErrorSuccess);
  server.join();
  EXPECT_EQ(received, "restore\0"s);
  EXPECT_EQ(reply, "OK");
}

}  // namespace
}  // namespace korvex::posix
