/*
 * Reads the service's UTF-16LE result log and turns it into UTF-8 text for printing or into values
 * that other commands use. ReadLogFile loads at most the last 64 MiB of the file and decodes it
 * with DecodeLogBytes. RunLog then either prints the whole text or trims it to the last run with
 * LastHeaderSection and converts it with LogTextAsUtf8. LastHeaderDate and LogDateKey turn a
 * header's date line into a sortable number. ResultLines splits a section into path and message
 * pairs, and IsFailureLine sorts those pairs into failures and notes.
 */
#include "tools/korback_log.h"

#include <array>
#include <memory>

#include "backup_service/result_code.h"
#include "platform/text.h"
#include "tools/korback_client.h"

namespace korvex {
namespace {

// The separator line of a header, without its line ends.
constexpr std::wstring_view kSeparatorStars =
    L"*******************************************";

// A log bigger than this is read from its end only: the last run is there.
constexpr uint64_t kMostLogBytes = 64 * 1024 * 1024;

constexpr std::array<std::wstring_view, 12> kMonths = {
    L"January",   L"February", L"March",    L"April",
    L"May",       L"June",     L"July",     L"August",
    L"September", L"October",  L"November", L"December"};

// Succeeds only if the first `digits` characters are all ASCII digits. Any characters after them
// are ignored. On failure, *value may hold a partly built number.
bool TakeNumber(std::wstring_view text, size_t digits, int* value) {
  if (text.size() < digits) return false;
  *value = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    *value = *value * 10 + (text[i] - L'0');
  }
  return true;
}

}  // namespace

std::wstring DecodeLogBytes(std::string_view bytes) {
  // The byte-order mark is dropped only at offset 0. A tail read from the middle of a large file
  // starts with plain units.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    bytes.remove_prefix(2);
  }
  return DecodeUtf16Le(bytes);
}

std::string LogTextAsUtf8(std::wstring_view text) {
  std::wstring lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR that comes right before an LF is dropped, so "a\rb" keeps its lone CR.
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
      continue;
    }
    lines.push_back(text[i]);
  }
  // EncodeUtf8 writes U+FFFD for a surrogate that stands alone.
  return EncodeUtf8(lines);
}

std::wstring_view LastHeaderSection(std::wstring_view text) {
  // The last run of stars marks the newest run, and earlier runs are left out.
  const size_t stars = text.rfind(kSeparatorStars);
  if (stars == std::wstring_view::npos) return text;
  // The header starts at the line end before the stars.
  size_t start = text.rfind(L'\n', stars);
  start = start == std::wstring_view::npos ? 0 : start;
  // The section keeps the "\r\n" that comes before the stars, so it starts with a line end. RunLog
  // strips that line end again.
  if (start > 0 && text[start - 1] == L'\r') --start;
  return text.substr(start);
}

std::optional<int64_t> LogDateKey(std::wstring_view line) {
  // "<weekday>, <month> DD, YYYY, at HH:MM"
  const size_t comma = line.find(L", ");
  if (comma == std::wstring_view::npos) return std::nullopt;
  // The weekday is whatever comes before the first ", " and is not checked.
  std::wstring_view rest = line.substr(comma + 2);
  int month = 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (rest.starts_with(kMonths[i]) && rest.size() > kMonths[i].size() &&
        rest[kMonths[i].size()] == L' ') {
      month = static_cast<int>(i) + 1;
      rest.remove_prefix(kMonths[i].size() + 1);
      break;
    }
  }
  int day = 0, year = 0, hour = 0, minute = 0;
  // The checks run left to right, and each TakeNumber proves the text is long enough for the
  // substr that follows it. A single-digit day such as "January 8" fails here.
  if (month == 0 || !TakeNumber(rest, 2, &day) || rest.substr(2, 2) != L", " ||
      !TakeNumber(rest.substr(4), 4, &year) || rest.substr(8, 5) != L", at " ||
      !TakeNumber(rest.substr(13), 2, &hour) || rest.substr(15, 1) != L":" ||
      !TakeNumber(rest.substr(16), 2, &minute)) {
    return std::nullopt;
  }
  // Each field moves up two decimal places. For "January 08, 2007, at 09:05" the steps are
  // 2007→200701→20070108→2007010809→200701080905.
  return ((((int64_t{year} * 100 + month) * 100 + day) * 100 + hour) * 100) +
         minute;
}

std::optional<int64_t> LastHeaderDate(std::wstring_view text) {
  const size_t stars = text.rfind(kSeparatorStars);
  if (stars == std::wstring_view::npos) return std::nullopt;
  std::wstring_view rest = text.substr(stars + kSeparatorStars.size());
  // Skips the line end after the stars to reach the date line. LogDateKey ignores anything after
  // the minutes, so text after the date line does no harm.
  while (!rest.empty() && (rest.front() == L'\r' || rest.front() == L'\n')) {
    rest.remove_prefix(1);
  }
  return LogDateKey(rest.substr(0, rest.find(L'\r')));
}

std::vector<LogResultLine> ResultLines(std::wstring_view text) {
  std::vector<LogResultLine> lines;
  while (!text.empty()) {
    size_t end = text.find(L'\n');
    std::wstring_view line =
        text.substr(0, end == std::wstring_view::npos ? text.size() : end);
    text.remove_prefix(end == std::wstring_view::npos ? text.size() : end + 1);
    // Lines are split at LF alone, so a CR left over from CRLF is removed here.
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    const size_t tabs = line.find(L"\t\t");
    // Headers, date lines and blank lines have no double tab and are skipped. The path is
    // everything before the first double tab.
    if (tabs == std::wstring_view::npos) continue;
    lines.push_back({std::wstring(line.substr(0, tabs)),
                     std::wstring(line.substr(tabs + 2))});
  }
  return lines;
}

bool IsFailureLine(const LogResultLine& line) {
  // Left out on purpose, and reported for information only.
  for (ResultCode code :
       {ResultCode::kFileNotSupported, ResultCode::kSystemFolderSkipped}) {
    // These messages are checked first, so a line with one of them returns false before the
    // failure list is looked at.
    if (line.message == ResultMessage(code)) return false;
  }
  static constexpr ResultCode kFailures[] = {
      ResultCode::kCanceled,           ResultCode::kSourceInvalid,
      ResultCode::kAccessDenied,       ResultCode::kFolderMissing,
      ResultCode::kDestinationInvalid, ResultCode::kDestinationUnreachable,
      ResultCode::kDiskFull,           ResultCode::kFreeSpaceFailed,
      ResultCode::kNameCollision,      ResultCode::kCreateFolderFailed,
      ResultCode::kDeleteFailed,
  };
  for (ResultCode code : kFailures) {
    if (line.message == ResultMessage(code)) return true;
  }
  // Any message not matched above counts as a failure only if it carries an "Internal Error "
  // code. For example, "Not cleaned: ..." is not a failure.
  return line.message.starts_with(L"Internal Error ");
}

std::optional<std::wstring> ReadLogFile(FileSystem& files,
                                        std::wstring_view data_folder,
                                        std::wstring_view name) {
  std::wstring path(data_folder);
  // Adds a separator only when the folder does not already end in one.
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += name;
  std::unique_ptr<File> file;
  if (files.OpenFile(path, OpenOptions{}, &file) != kErrorSuccess) {
    return std::nullopt;
  }
  uint64_t size = 0;
  if (file->Size(&size) != kErrorSuccess) return std::nullopt;
  if (size > kMostLogBytes) {
    // An even offset keeps the UTF-16 units whole.
    const uint64_t offset = (size - kMostLogBytes + 1) & ~uint64_t{1};
    int64_t position = 0;
    if (file->Seek(static_cast<int64_t>(offset), SeekOrigin::kBegin,
                   &position) != kErrorSuccess) {
      return std::nullopt;
    }
    size -= offset;
  }
  std::string bytes(size, '\0');
  size_t have = 0;
  while (have < bytes.size()) {
    size_t read = 0;
    if (file->Read(bytes.data() + have, bytes.size() - have, &read) !=
        kErrorSuccess) {
      return std::nullopt;
    }
    // A zero-byte read ends the loop early. The buffer is then cut down to the bytes actually
    // read.
    if (read == 0) break;
    have += read;
  }
  bytes.resize(have);
  return DecodeLogBytes(bytes);
}

bool ParseLogArguments(const std::vector<std::wstring>& arguments,
                       LogRequest* request, std::wstring* error) {
  *request = LogRequest{};
  for (const std::wstring& word : arguments) {
    if (word == L"--all") {
      request->all = true;
    } else {
      *error = L"log does not take \"" + word +
               L"\"; it takes nothing, or --all for the whole log";
      return false;
    }
  }
  return true;
}

int RunLog(const LogRequest& request, KorbackHost& host) {
  const std::optional<std::wstring> text =
      ReadLogFile(host.files, host.data_folder, kRunLogName);
  if (!text) {
    host.err << "korback: there is no log yet ("
             << DisplayPath(host, host.data_folder + std::wstring(kRunLogName))
             << " cannot be read); the first backup writes it.\n";
    // Exit code 1 means there is no log file to print.
    return 1;
  }
  std::wstring_view shown =
      request.all ? std::wstring_view(*text) : LastHeaderSection(*text);
  // The header's own leading line end is no line of the log.
  while (!shown.empty() && (shown.front() == L'\r' || shown.front() == L'\n')) {
    shown.remove_prefix(1);
  }
  std::string printed = LogTextAsUtf8(shown);
  // The output always ends with a newline, even when the log's last line has none.
  if (!printed.empty() && printed.back() != '\n') printed += '\n';
  host.out << printed;
  return 0;
}

}  // namespace korvex
