/*
 * Converts the sync table between the UTF-16LE bytes on the drive and a SyncConfig, answers
 * per-identity lookups over the parsed records, and moves the table between a path and memory
 * through the FileSystem. Read loads the whole file into one byte string and hands it to
 * ParseSyncConfig, and the lookups then walk the resulting record vector in file order. Write
 * hands EncodeSyncConfig's bytes to ReplaceFileContent. Parsing keeps one running token, two saved
 * fields and a TAB count, and each line end resets all of them.
 */
#include "sync/sync_config_file.h"

#include <memory>

#include "fileops/replace_file.h"
#include "platform/text.h"
#include "sync/entries_header.h"

namespace korvex {

namespace {

constexpr wchar_t kTab = L'\t';
constexpr wchar_t kCr = L'\r';
constexpr wchar_t kLf = L'\n';

bool IsLineEnd(wchar_t c) { return c == kCr || c == kLf; }

// Both Exists and Read open with read access to an existing file only, so a missing table fails
// the open instead of being created.
OpenOptions ReadOptions() {
  OpenOptions options;
  options.access = kGenericRead;
  options.disposition = CreateDisposition::kOpenExisting;
  options.safe = true;
  return options;
}

}  // namespace

SyncConfig ParseSyncConfig(std::string_view bytes) {
  std::string even(bytes);
  // Padding makes the byte count even so every unit is whole: 7 bytes become 8, and the last
  // unit's high byte is 0.
  if (even.size() % 2 != 0) even.push_back('\0');
  const std::wstring units = DecodeUtf16Le(even);

  SyncConfig config;
  std::wstring token;
  std::wstring fields[2];
  size_t tabs = 0;
  bool first_line = true;
  // The loop runs one step past the end and treats that step as a 0 unit, so an unterminated last
  // line is finished in the same branch as an embedded 0.
  for (size_t i = 0; i <= units.size(); ++i) {
    const wchar_t c = i < units.size() ? units[i] : L'\0';
    if (c == L'\0') {
      // For "A\tpc1" the TAB moves "A" into fields[0] and leaves "pc1" as the token, so fields[1]
      // is empty and the line is dropped.
      if (!fields[0].empty() && !fields[1].empty() && !token.empty()) {
        config.records.push_back(
            {std::move(fields[0]), ToUpper(fields[1]), std::move(token)});
      }
      break;
    }
    if (c == kTab) {
      // A third TAB discards the token before it: "A\tpc1\tlost\tC:\\a" keeps A, pc1 and C:\\a.
      if (tabs < 2) fields[tabs] = std::move(token);
      token.clear();
      ++tabs;
    } else if (IsLineEnd(c)) {
      // Until a record exists, a TAB-less line is the header if it is the first line and is
      // dropped otherwise; after that, even a blank line becomes an all-empty record.
      if (config.records.empty() && tabs == 0) {
        if (first_line) config.header = std::move(token);
      } else {
        config.records.push_back(
            {std::move(fields[0]), ToUpper(fields[1]), std::move(token)});
      }
      first_line = false;
      token.clear();
      fields[0].clear();
      fields[1].clear();
      tabs = 0;
      // One following CR or LF is taken as part of this line end, so "\r\n" ends one line, and a
      // third unit starts the next line.
      if (i + 1 < units.size() && IsLineEnd(units[i + 1])) ++i;
    } else {
      token.push_back(c);
    }
  }
  return config;
}

std::string EncodeSyncConfig(const SyncConfig& config) {
  // The header line is always written, even when empty, so a file whose first line was a record
  // writes back with a blank first line, which reads again as an empty header.
  std::wstring text = config.header + L"\r\n";
  for (const ConfigRecord& record : config.records) {
    text += record.identity;
    text += kTab;
    // Upper-casing here matches what parsing produces, so writing and reading again give the same
    // record.
    text += ToUpper(record.computer);
    text += kTab;
    text += record.text;
    text += L"\r\n";
  }
  return EncodeUtf16Le(text);
}

bool HasRecordsOf(const SyncConfig& config, std::wstring_view identity) {
  if (identity.empty()) return false;
  for (const ConfigRecord& record : config.records) {
    if (record.identity == identity) return true;
  }
  return false;
}

std::vector<std::wstring> EntryTextsOf(const SyncConfig& config,
                                       std::wstring_view identity) {
  std::vector<std::wstring> texts;
  if (identity.empty()) return texts;
  size_t i = 0;
  // The first loop skips to the identity's first record; the second loop stops at the first record
  // of another identity.
  while (i < config.records.size() && config.records[i].identity != identity) {
    ++i;
  }
  for (; i < config.records.size() && config.records[i].identity == identity;
       ++i) {
    if (!IsEntriesHeaderText(config.records[i].text)) {
      texts.push_back(config.records[i].text);
    }
  }
  return texts;
}

const ConfigRecord* FindEntriesHeader(const SyncConfig& config,
                                      std::wstring_view identity) {
  if (identity.empty()) return nullptr;
  for (const ConfigRecord& record : config.records) {
    if (record.identity == identity && IsEntriesHeaderText(record.text)) {
      return &record;
    }
  }
  return nullptr;
}

ConfigRecord* FindEntriesHeader(SyncConfig& config,
                                std::wstring_view identity) {
  // The non-const config passed in owns the record, so the pointer from the const overload may be
  // written through.
  return const_cast<ConfigRecord*>(
      FindEntriesHeader(static_cast<const SyncConfig&>(config), identity));
}

bool SyncConfigFile::Exists() {
  std::unique_ptr<File> file;
  if (files_.OpenFile(path_, ReadOptions(), &file) != kErrorSuccess) {
    return false;
  }
  uint64_t size = 0;
  // Exists accepts any size below 4 GiB, while Read refuses sizes above the smaller
  // kMaxReadSyncConfigSize.
  return file->Size(&size) == kErrorSuccess && size > 0 &&
         size < kSyncConfigSizeLimit;
}

bool SyncConfigFile::Read(SyncConfig* config) {
  *config = SyncConfig{};
  std::unique_ptr<File> file;
  if (files_.OpenFile(path_, ReadOptions(), &file) != kErrorSuccess) {
    return false;
  }
  uint64_t size = 0;
  if (file->Size(&size) != kErrorSuccess || size == 0 ||
      size > kMaxReadSyncConfigSize) {
    return false;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t total = 0;
  // A single Read may return fewer bytes than asked, so the loop keeps reading until the buffer is
  // full; a zero-byte read stops it early.
  while (total < bytes.size()) {
    size_t read = 0;
    if (file->Read(bytes.data() + total, bytes.size() - total, &read) !=
            kErrorSuccess ||
        read == 0) {
      return false;  // cut short: none of it is trusted
    }
    total += read;
  }
  *config = ParseSyncConfig(bytes);
  return true;
}

Win32Error SyncConfigFile::Write(const SyncConfig& config) {
  return ReplaceFileContent(files_, path_, EncodeSyncConfig(config));
}

}  // namespace korvex
