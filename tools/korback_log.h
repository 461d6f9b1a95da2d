// korback log: the backup's result log as a person reads it, and the
// reading of that log that korback status uses to say why a device failed.
//
// The service writes its logs as UTF-16LE (see backup_service/backup_log.h).
// korback prints them as UTF-8 with "\n" line ends. A file name that is not
// valid UTF-8 on the host reaches the log as an unpaired surrogate, which
// prints as U+FFFD.
#ifndef KORVEX_TOOLS_KORBACK_LOG_H_
#define KORVEX_TOOLS_KORBACK_LOG_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace korvex {

struct KorbackHost;

// The result log of a run: "log\korback_.log" in the service data folder.
inline constexpr std::wstring_view kRunLogName = L"log\\korback_.log";

struct LogRequest {
  // The whole log rather than the last run's part.
  bool all = false;
};

bool ParseLogArguments(const std::vector<std::wstring>& arguments,
                       LogRequest* request, std::wstring* error);

// Prints the last run's part of the result log (or all of it); 1 when
// there is no log to print.
int RunLog(const LogRequest& request, KorbackHost& host);

// The text of a log file's bytes: UTF-16LE after an optional byte-order
// mark; an odd last byte is dropped, unpaired surrogates are kept.
std::wstring DecodeLogBytes(std::string_view bytes);

// Log text as UTF-8 with "\r\n" turned into "\n"; an unpaired surrogate
// becomes U+FFFD.
std::string LogTextAsUtf8(std::wstring_view text);

// The part of a log from its last header (the separator of asterisks) on;
// the whole text when it has none.
std::wstring_view LastHeaderSection(std::wstring_view text);

// The date of a header's date line ("Monday, January 08, 2007, at 09:05")
// as a number that orders dates (YYYYMMDDHHMM); nullopt for other text.
std::optional<int64_t> LogDateKey(std::wstring_view line);

// The date of the last header of a log; nullopt without one.
std::optional<int64_t> LastHeaderDate(std::wstring_view text);

// One result line: "<path>\t\t<message>".
struct LogResultLine {
  std::wstring path;
  std::wstring message;
};

// The result lines of a log text, in order.
std::vector<LogResultLine> ResultLines(std::wstring_view text);

// Whether a result line tells of a failure: not of a file or folder left
// out on purpose, nor a note of the clean pass.
bool IsFailureLine(const LogResultLine& line);

// Reads "<data folder>\<name>" whole; nullopt when it cannot be read.
std::optional<std::wstring> ReadLogFile(FileSystem& files,
                                        std::wstring_view data_folder,
                                        std::wstring_view name);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORBACK_LOG_H_
