/*
 * Records information and error reports as LoggedEntry values, in order, under one mutex. Entries
 * and Texts return copies, so a test can read them while other threads keep reporting.
 */
#include "platform/testing/recording_event_log.h"

namespace korvex::testing {

void RecordingEventLog::ReportInformation(std::wstring_view source,
                                          std::wstring_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // false marks an information entry; ReportError below stores true.
  entries_.push_back({false, std::wstring(source), std::wstring(text)});
}

void RecordingEventLog::ReportError(std::wstring_view source,
                                    std::wstring_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back({true, std::wstring(source), std::wstring(text)});
}

std::vector<LoggedEntry> RecordingEventLog::Entries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::vector<std::wstring> RecordingEventLog::Texts() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::wstring> texts;
  for (const LoggedEntry& entry : entries_) texts.push_back(entry.text);
  return texts;
}

}  // namespace korvex::testing
