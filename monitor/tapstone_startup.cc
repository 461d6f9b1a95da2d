/*
 * Starts the monitor. RunTapstone claims the one-per-session name, then sets the log file and its
 * mask from the command line and checks the backend. It then lets ChooseLanguage swap in a
 * language library's texts and pictures, and runs MonitorDialog on the event loop until the loop
 * quits. ChooseLanguage looks up the trimmed registry value through LanguageLibraryFor, which
 * searches the kLanguages table. The strings object, the dialog and the language library are all
 * left alive after the loop ends, because threads that are not joined may still read them.
 */
#include "monitor/tapstone_startup.h"

#include <memory>
#include <string>

#include "monitor/language_bitmaps.h"
#include "monitor/library_logger.h"
#include "monitor/monitor_dialog.h"
#include "monitor/monitor_strings.h"
#include "platform/text.h"
#include "platform/window_messages.h"

namespace korvex {
namespace {

// One entry per language: the exact registry value, the library file to load, and the line logged
// once it is loaded. English has no entry, so any value missing from this table keeps the built-in
// texts.
constexpr struct {
  std::wstring_view value;
  std::wstring_view library;
  std::wstring_view log_text;
} kLanguages[] = {
    {L"TChinese", L"tstch.dll", L"LANGUAGE set to Traditional CHINESE"},
    {L"SChinese", L"tssch.dll", L"LANGUAGE set to Simplified CHINESE"},
    {L"Japanese", L"tsjpn.dll", L"LANGUAGE set to JAPANESE"},
    {L"Spanish", L"tsspa.dll", L"LANGUAGE set to SPANISH"},
    {L"Italian", L"tsita.dll", L"LANGUAGE set to ITALIAN"},
    {L"German", L"tsger.dll", L"LANGUAGE set to GERMAN"},
    {L"French", L"tsfra.dll", L"LANGUAGE set to FRENCH"},
};

// Reads "Language", loads its library and lets it replace the texts and,
// where the windows can use them, the pictures. The library stays loaded
// while the monitor runs.
std::unique_ptr<SharedLibrary> ChooseLanguage(const MonitorHost& host,
                                              const LibraryLogger& log,
                                              MonitorStrings* strings) {
  uint32_t size = 0;
  RegistryValueType type = kRegNone;
  // Only the size is queried here, and only for the log line; the value itself comes from
  // ReadString below.
  host.settings->QueryValue(RegistryHive::kLocalMachine, kTapstoneKey,
                            L"Language", &type, nullptr, &size);
  log.Log(kKvxLogInfo, L"Read Language Size %d bytes", size);
  std::wstring value;
  if (host.settings->ReadString(RegistryHive::kLocalMachine, kTapstoneKey,
                                L"Language", &value) != kErrorSuccess) {
    // A failed read counts as an empty value, which matches no entry and falls through to English.
    value.clear();
  }
  log.Log(kKvxLogInfo, L"Read Language Value -->%s<--", value);
  // Surrounding blanks are dropped, so " German " selects tsger.dll, but case is kept, so "german"
  // does not.
  const std::wstring language = TrimBlanks(value);
  std::wstring library_name;
  std::wstring log_text;
  if (!LanguageLibraryFor(language, &library_name, &log_text)) {
    log.Log(kKvxLogInfo, L"LANGUAGE set to ENGLISH");
    return nullptr;
  }
  std::unique_ptr<SharedLibrary> library;
  // A library that fails to load leaves no language set in `strings` and logs no language line.
  if (host.libraries->Load(library_name, &library) != kErrorSuccess) {
    return nullptr;  // the built-in English texts stay
  }
  // Both tables are found by their exported symbol names in the loaded library.
  strings->Override(static_cast<const LanguageString*>(
      library->Symbol(kLanguageStringTableSymbol)));
  strings->set_language(language);
  log.Log(kKvxLogInfo, L"%s", log_text);
  // Pictures are read only when the host supplies a bitmap check. Each line Read returns is logged
  // as an error, and an empty result leaves the built-in pictures.
  if (host.bitmap_check != nullptr) {
    auto bitmaps = std::make_shared<LanguageBitmaps>();
    for (const std::wstring& line :
         bitmaps->Read(static_cast<const LanguageBitmap*>(
                           library->Symbol(kLanguageBitmapTableSymbol)),
                       *host.bitmap_check)) {
      log.Log(kKvxLogError, L"%s", line);
    }
    if (!bitmaps->empty()) strings->set_bitmaps(std::move(bitmaps));
  }
  return library;
}

}  // namespace

// Linear search with exact comparison. The outputs are written only on a match, so on false they
// keep whatever the caller passed in.
bool LanguageLibraryFor(std::wstring_view language, std::wstring* library,
                        std::wstring* log_text) {
  for (const auto& entry : kLanguages) {
    if (entry.value != language) continue;
    *library = entry.library;
    *log_text = entry.log_text;
    return true;
  }
  return false;
}

int RunTapstone(std::wstring_view command_line, const MonitorHost& host) {
  // Never destroyed, like the dialog: threads that are not joined read it.
  MonitorStrings& strings = *new MonitorStrings;
  // If the name is already claimed, another monitor runs in this session and this one exits with
  // 0. A failed claim shows the init-failed text, still English since no language is chosen yet,
  // and returns 1.
  bool already_running = false;
  if (host.instance->Claim(kTapstoneInstanceName, &already_running) !=
      kErrorSuccess) {
    host.message_box->Show(strings.Get(kStrAppInitFailed), L"", kMbOk);
    return 1;
  }
  if (already_running) return 0;

  // "-debug" anywhere in the command line, even inside a longer word, selects the debug mask.
  const bool debug = command_line.find(L"-debug") != std::wstring_view::npos;
  host.library->SetLogFile(debug ? kKvxLogMaskDebug : kKvxLogMaskDefault,
                           kTapstoneLogPath);
  const LibraryLogger log(host.library);
  log.Log(
      kKvxLogBanner,
      L"\n\n---------------------------------------------------------------");
  log.Log(kKvxLogBanner, L"Starting Tapstone NT Version");
  host.library->BackendUsable();
  std::unique_ptr<SharedLibrary> language = ChooseLanguage(host, log, &strings);
  const uint32_t registered_message = RegisterMessageName(L"PX API Message");

  // Never destroyed: its threads are not joined and may still run while
  // the process ends.
  MonitorDialog* dialog = new MonitorDialog(host, strings, registered_message);
  dialog->Initialize();
  const int status = host.loop->Run();
  // Shutdown runs after the loop returns, and the log is closed only after that, so shutdown
  // messages still reach the file.
  dialog->Shutdown();
  log.Log(kKvxLogShutdown, L"Tapstone ends");
  host.library->CloseLog();
  // The language library stays loaded: threads may still show its texts.
  language.release();
  return status;
}

}  // namespace korvex
