/*
 * Implements SdLogin on the host's libsystemd. The queries pass sd-login's result code straight
 * through, and they copy any text that sd-login allocated with malloc into a std::string before
 * freeing it. NewMonitor wraps an sd_login_monitor in HostSdLoginMonitor, which owns it and drops
 * its reference in the destructor.
 */
#include "platform/posix/sd_login.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

namespace korvex::posix {
namespace {

// Takes a text that sd-login handed out with malloc.
std::string Take(char* text) {
  // The output pointers start null, so a call that hands out nothing leaves an empty string.
  std::string taken = text != nullptr ? text : "";
  std::free(text);
  return taken;
}

class HostSdLoginMonitor final : public SdLoginMonitor {
 public:
  explicit HostSdLoginMonitor(sd_login_monitor* monitor) : monitor_(monitor) {}
  ~HostSdLoginMonitor() override { sd_login_monitor_unref(monitor_); }
  int Descriptor() override { return sd_login_monitor_get_fd(monitor_); }
  void Flush() override { sd_login_monitor_flush(monitor_); }

 private:
  sd_login_monitor* const monitor_;
};

class HostSdLogin final : public SdLogin {
 public:
  // How sd-login itself tells whether logind runs.
  bool Running() override { return ::access("/run/systemd/seats/", F_OK) == 0; }

  int OwnSession(std::string* session) override {
    char* raw = nullptr;
    // A pid of 0 asks about the calling process.
    const int result = sd_pid_get_session(0, &raw);
    *session = Take(raw);
    return result;
  }

  int SeatActive(const std::string& seat, std::string* session,
                 uid_t* uid) override {
    char* raw = nullptr;
    const int result = sd_seat_get_active(seat.c_str(), &raw, uid);
    *session = Take(raw);
    return result;
  }

  int SessionState(const std::string& session, std::string* state) override {
    char* raw = nullptr;
    const int result = sd_session_get_state(session.c_str(), &raw);
    *state = Take(raw);
    return result;
  }

  int SessionClass(const std::string& session,
                   std::string* session_class) override {
    char* raw = nullptr;
    const int result = sd_session_get_class(session.c_str(), &raw);
    *session_class = Take(raw);
    return result;
  }

  int Uids(std::vector<uid_t>* uids) override {
    uids->clear();
    uid_t* raw = nullptr;
    const int count = sd_get_uids(&raw);
    // The negative count of a failure assigns nothing, and the array is freed either way.
    if (count > 0 && raw != nullptr) uids->assign(raw, raw + count);
    std::free(raw);
    return count;
  }

  int UidSessions(uid_t uid, std::vector<std::string>* sessions) override {
    sessions->clear();
    char** raw = nullptr;
    const int result = sd_uid_get_sessions(uid, 0, &raw);
    if (raw != nullptr) {
      // The list ends at a null entry; Take frees each string, and the array itself is freed
      // after.
      for (char** item = raw; *item != nullptr; ++item) {
        sessions->push_back(Take(*item));
      }
      std::free(raw);
    }
    return result;
  }

  int NewMonitor(std::unique_ptr<SdLoginMonitor>* monitor) override {
    sd_login_monitor* raw = nullptr;
    const int result = sd_login_monitor_new(nullptr, &raw);
    // On failure *monitor is left unchanged.
    if (result < 0) return result;
    *monitor = std::make_unique<HostSdLoginMonitor>(raw);
    return 0;
  }
};

}  // namespace

std::unique_ptr<SdLogin> NewHostSdLogin() {
  return std::make_unique<HostSdLogin>();
}

}  // namespace korvex::posix
