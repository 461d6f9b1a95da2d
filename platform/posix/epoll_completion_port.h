// The completion port on Linux: an epoll instance over the associated
// descriptors and an eventfd that wakes it for posted packets.
#ifndef KORVEX_PLATFORM_POSIX_EPOLL_COMPLETION_PORT_H_
#define KORVEX_PLATFORM_POSIX_EPOLL_COMPLETION_PORT_H_

#include <memory>

#include "platform/completion_port.h"

namespace korvex::posix {

// Null when the host gives no epoll or eventfd descriptor.
std::unique_ptr<CompletionPort> NewEpollCompletionPort();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_EPOLL_COMPLETION_PORT_H_
