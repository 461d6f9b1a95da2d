// A completion port: sources of readiness associated with keys, packets
// posted by any thread, and one wait that tells which came first. A thread
// that waits on its own port can be woken for a stop without being killed.
#ifndef KORVEX_PLATFORM_COMPLETION_PORT_H_
#define KORVEX_PLATFORM_COMPLETION_PORT_H_

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/win32_error.h"

namespace korvex {

// Something a port can wait on (a change watch). What it holds is the
// backend's business; only the backend's own port looks inside.
class PortSource {
 public:
  virtual ~PortSource() = default;
  // The host handle the port waits on; -1 when there is none.
  virtual intptr_t WaitHandle() const = 0;
};

enum class PortWait {
  kCompletion,  // an associated source has something to read
  kPosted,      // a packet that Post put in
  kTimeout,
  kFailed,
};

struct PortPacket {
  PortWait what = PortWait::kFailed;
  uint64_t key = 0;
  // For a completion, the bytes waiting to be read (0 when the host cannot
  // tell); for a posted packet, what Post gave.
  uint32_t bytes = 0;
};

class CompletionPort {
 public:
  static constexpr std::chrono::milliseconds kNoTimeout{-1};

  virtual ~CompletionPort() = default;
  // From now on the port reports `source` under `key` while it has
  // something to read. The source must outlive the port or be associated
  // with no other port.
  virtual Win32Error Associate(const PortSource& source, uint64_t key) = 0;
  // Queues a packet; safe from any thread.
  virtual Win32Error Post(uint64_t key, uint32_t bytes) = 0;
  // The next posted packet (those come first) or completion; waits at most
  // `timeout` (kNoTimeout: no limit). One thread waits on a port.
  virtual PortPacket Wait(std::chrono::milliseconds timeout) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_COMPLETION_PORT_H_
