// Named pipes on Linux: the pipe "\\.\pipe\NAME" is the Unix stream socket
// run/pipe/NAME under the machine's root. A request ends where the client
// stops sending (it shuts its side down); the reply ends where the
// listener closes the connection.
#ifndef KORVEX_PLATFORM_POSIX_POSIX_NAMED_PIPE_H_
#define KORVEX_PLATFORM_POSIX_POSIX_NAMED_PIPE_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/named_pipe.h"

namespace korvex::posix {

// The file name of the socket for "\\.\pipe\NAME" (the prefix is matched
// ignoring case): NAME in UTF-8. Nothing when the pipe name has another
// form or NAME cannot be a file name (empty, ".", "..", or holding "/").
std::optional<std::string> NamedPipeSocketName(std::wstring_view pipe_name);

// root: the machine's root, empty for KorvexRoot() at the time of each
// call. reply_timeout_ms: how long a connected call waits for its reply.
std::unique_ptr<NamedPipeClient> NewNamedPipeClient(
    std::filesystem::path root = {}, uint32_t reply_timeout_ms = 5000);

// Starts listening on the pipe with room for `backlog` clients that wait
// to be served (0 leaves room for one). The socket appears only once it
// listens, so a client that finds it is served. A socket left behind by a
// listener that has ended is replaced; 183 when another listener serves
// the pipe or something that is not a socket holds its name. The socket
// is removed when the listener is destroyed. A request is kept up to 64
// KiB (the rest is read and dropped), and a client gets 5 seconds to send
// it.
Win32Error ListenOnNamedPipe(std::wstring_view pipe_name,
                             const std::filesystem::path& root, int backlog,
                             std::unique_ptr<NamedPipeListener>* listener);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_POSIX_NAMED_PIPE_H_
