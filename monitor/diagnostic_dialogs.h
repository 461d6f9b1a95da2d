// The window that tells the user that a mirrored drive needs service, and
// its diagnostic code. Several can be open at once, one per failed drive;
// opening one never waits for the user.
#ifndef KORVEX_MONITOR_DIAGNOSTIC_DIALOGS_H_
#define KORVEX_MONITOR_DIAGNOSTIC_DIALOGS_H_

#include <functional>
#include <memory>
#include <string>

#include "monitor/monitor_strings.h"
#include "platform/message_box.h"

namespace korvex {

inline constexpr uint32_t kStrDiagnosticOk = 61229;
inline constexpr uint32_t kStrDiagnosticCode = 61230;
inline constexpr uint32_t kStrNeedsService = 61231;

// What one dialog shows, each text its own copy.
struct DiagnosticTexts {
  std::wstring title;         // string 61226
  std::wstring code_label;    // string 61230 with the diagnostic text
  std::wstring service_text;  // string 61231
  std::wstring ok_caption;    // string 61229
  // The "Language" value, which chooses the labels' font.
  std::wstring language;
  // The language library's pictures; none: the built-in ones.
  std::shared_ptr<const LanguageBitmaps> bitmaps = nullptr;
};

// The texts of the dialog for `diagnostic` (FormatDiagnosticCode's text).
DiagnosticTexts DiagnosticTextsFor(const MonitorStrings& strings,
                                   std::wstring_view diagnostic);

class DiagnosticDialogs {
 public:
  virtual ~DiagnosticDialogs() = default;
  // Opens a dialog and returns at once; `closed` runs, on any thread, once
  // the user closed it.
  virtual void Open(DiagnosticTexts texts, std::function<void()> closed) = 0;
};

// Where no window can be seen: the texts go to `box` as one message (the
// title as its caption), which counts as shown and closed. Not owned.
std::unique_ptr<DiagnosticDialogs> NewMessageDiagnosticDialogs(MessageBox* box);

}  // namespace korvex

#endif  // KORVEX_MONITOR_DIAGNOSTIC_DIALOGS_H_
