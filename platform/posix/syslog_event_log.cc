/*
 * Event log entries go to syslog, one call per entry, under a mutex that also guards the
 * identifier handed to openlog. The log is reopened only when an entry's source differs from the
 * previous entry's.
 */
#include "platform/posix/syslog_event_log.h"

#include <syslog.h>

#include <mutex>
#include <string>

#include "platform/text.h"

namespace korvex::posix {
namespace {

class SyslogEventLog final : public EventLog {
 public:
  ~SyslogEventLog() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // closelog runs only if some entry opened the log, so an unused object leaves the process's
    // syslog setup alone.
    if (!ident_.empty()) ::closelog();
  }

  void ReportInformation(std::wstring_view source,
                         std::wstring_view text) override {
    Report(LOG_INFO, source, text);
  }

  void ReportError(std::wstring_view source, std::wstring_view text) override {
    Report(LOG_ERR, source, text);
  }

 private:
  // The text is passed through a "%s" format, so any percent signs in it are printed as they are.
  void Report(int priority, std::wstring_view source, std::wstring_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string ident = EncodeUtf8(source);
    // openlog keeps the pointer, so the identifier lives in this object.
    if (ident != ident_) {
      ident_ = std::move(ident);
      ::openlog(ident_.c_str(), LOG_PID, LOG_DAEMON);
    }
    ::syslog(priority, "%s", EncodeUtf8(text).c_str());
  }

  std::mutex mutex_;
  std::string ident_;
};

}  // namespace

std::unique_ptr<EventLog> NewSyslogEventLog() {
  return std::make_unique<SyslogEventLog>();
}

}  // namespace korvex::posix
