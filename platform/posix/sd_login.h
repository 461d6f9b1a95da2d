// The few calls of sd-login (libsystemd) that the logind sessions make,
// behind an interface so that a test can stand a fake logind in for the
// host's. Results follow sd-login: 0 or more on success, a negative errno
// on failure (-ENXIO for a session or seat that does not exist). Texts are
// the host's UTF-8.
#ifndef KORVEX_PLATFORM_POSIX_SD_LOGIN_H_
#define KORVEX_PLATFORM_POSIX_SD_LOGIN_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace korvex::posix {

// A change monitor (sd_login_monitor): a descriptor that becomes readable
// when logind's state changes.
class SdLoginMonitor {
 public:
  virtual ~SdLoginMonitor() = default;
  // The descriptor to watch; negative errno on failure.
  virtual int Descriptor() = 0;
  // Takes what made the descriptor readable.
  virtual void Flush() = 0;
};

class SdLogin {
 public:
  virtual ~SdLogin() = default;

  // Whether logind runs at all (its seats folder exists).
  virtual bool Running() = 0;
  // sd_pid_get_session(0, ...): the session of this process.
  virtual int OwnSession(std::string* session) = 0;
  // sd_seat_get_active: the active session of `seat` and its user.
  virtual int SeatActive(const std::string& seat, std::string* session,
                         uid_t* uid) = 0;
  // sd_session_get_state ("online", "active", "closing") and
  // sd_session_get_class ("user", "greeter", ...).
  virtual int SessionState(const std::string& session, std::string* state) = 0;
  virtual int SessionClass(const std::string& session,
                           std::string* session_class) = 0;
  // sd_get_uids and sd_uid_get_sessions(uid, 0, ...).
  virtual int Uids(std::vector<uid_t>* uids) = 0;
  virtual int UidSessions(uid_t uid, std::vector<std::string>* sessions) = 0;
  // sd_login_monitor_new for every category (seats, sessions, users): one
  // descriptor covers the console moving and sessions ending.
  virtual int NewMonitor(std::unique_ptr<SdLoginMonitor>* monitor) = 0;
};

// The host's libsystemd.
std::unique_ptr<SdLogin> NewHostSdLogin();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_SD_LOGIN_H_
