// Named pipes ("\\.\pipe\NAME") as one request and one reply: the client
// call that the relay makes, and the listening end that the launcher's
// stand-in and tests use.
#ifndef KORVEX_PLATFORM_NAMED_PIPE_H_
#define KORVEX_PLATFORM_NAMED_PIPE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/win32_error.h"

namespace korvex {

class NamedPipeClient {
 public:
  virtual ~NamedPipeClient() = default;

  // CallNamedPipe without waiting for a free instance (NMPWAIT_NOWAIT):
  // connects to the pipe, sends the request bytes as they are, reads a
  // reply of at most reply_size bytes into *reply and closes. Never waits
  // for a pipe that is missing or busy:
  //   2    no such pipe, or nobody listens on it
  //   231  the pipe is busy (every instance taken)
  //   109  the other end closed without a reply
  //   234  the reply was longer than reply_size (*reply holds its start)
  //   1460 no reply in reasonable time
  //   123  the name is not of the form "\\.\pipe\NAME"
  virtual Win32Error CallNamedPipe(std::wstring_view pipe_name,
                                   std::string_view request, size_t reply_size,
                                   std::string* reply) = 0;
};

// The listening end of one pipe. Requests are served one at a time.
class NamedPipeListener {
 public:
  virtual ~NamedPipeListener() = default;

  // Waits at most timeout_ms (kInfinite: no limit) for a client, reads its
  // whole request (a client that closes without sending anything is passed
  // over), sends answer(request) and closes the connection. 0 with *request
  // set, or 258 when no request came in time.
  virtual Win32Error ServeOne(
      uint32_t timeout_ms,
      const std::function<std::string(const std::string&)>& answer,
      std::string* request) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_NAMED_PIPE_H_
