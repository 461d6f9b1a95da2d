/*
 * Service control for a process run by systemd: status reports become sd_notify messages, and the
 * stop control comes from SIGTERM and SIGINT. RegisterControlHandler blocks both signals in the
 * calling thread and opens a signalfd for them and an eventfd for waking. It hands both to a
 * registration, whose own thread polls them and calls the handler with kServiceControlStop for
 * each stop signal read. The handler thus runs on that thread, not in a signal handler. Destroying
 * the registration writes to the eventfd, joins the thread and closes both descriptors.
 */
#include "platform/posix/systemd_service_control.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/posix/win32_errno.h"

namespace korvex::posix {
namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

class SignalControlRegistration final : public ControlRegistration {
 public:
  SignalControlRegistration(int signal_fd, int wake_fd,
                            std::function<void(uint32_t)> handler)
      : signal_fd_(signal_fd), wake_fd_(wake_fd) {
    thread_ =
        std::thread([this, handler = std::move(handler)] { Deliver(handler); });
  }

  // The signals stay blocked: a stop request that comes while the process
  // ends does not cut its orderly end short.
  ~SignalControlRegistration() override {
    uint64_t one = 1;
    // Writing to the eventfd adds to its 8-byte counter and makes it readable, which ends the poll
    // in Deliver.
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(signal_fd_);
    ::close(wake_fd_);
  }

 private:
  void Deliver(const std::function<void(uint32_t)>& handler) {
    for (;;) {
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake is checked first, so Deliver returns even when a signal is also waiting.
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      signalfd_siginfo info;
      ssize_t got = ::read(signal_fd_, &info, sizeof info);
      // A read that returns less than one whole record is skipped.
      if (got != static_cast<ssize_t>(sizeof info)) continue;
      if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
        handler(kServiceControlStop);
      }
    }
  }

  const int signal_fd_;
  const int wake_fd_;
  std::thread thread_;
};

class SystemdServiceControl final : public ServiceControl {
 public:
  bool UnderServiceManager() override {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
  }

  void ReportStatus(ServiceState state) override {
    switch (state) {
      case ServiceState::kRunning:
        ::sd_notify(0, "READY=1");
        break;
      case ServiceState::kStopPending:
        ::sd_notify(0, "STOPPING=1");
        break;
      case ServiceState::kStartPending:
      case ServiceState::kStopped:
        break;
    }
  }

  Win32Error RegisterControlHandler(
      std::function<void(uint32_t control)> handler,
      std::unique_ptr<ControlRegistration>* registration) override {
    sigset_t signals = StopSignals();
    // pthread_sigmask returns its error number instead of setting errno. The signals must be
    // blocked, or their default action would end the process before the signalfd could read them.
    int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (error != 0) return Win32ErrorFromErrno(error);
    int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signal_fd < 0) return Win32ErrorFromErrno(errno);
    int wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd < 0) {
      Win32Error failure = Win32ErrorFromErrno(errno);
      ::close(signal_fd);
      return failure;
    }
    *registration = std::make_unique<SignalControlRegistration>(
        signal_fd, wake_fd, std::move(handler));
    return kErrorSuccess;
  }
};

}  // namespace

std::unique_ptr<ServiceControl> NewSystemdServiceControl() {
  return std::make_unique<SystemdServiceControl>();
}

}  // namespace korvex::posix
