// Any bytes as ".KorSyncConfig": parsed, written back and parsed again,
// and every entries header read and rewritten with values taken from the
// input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "sync/entries_header.h"
#include "sync/sync_config_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool HasBreak(std::wstring_view text, bool tab_too) {
  for (wchar_t c : text) {
    if (c == L'\r' || c == L'\n' || c == L'\0' || (tab_too && c == L'\t')) {
      return true;
    }
  }
  return false;
}

// A header rewrite either keeps the text or changes exactly its two
// fields, and what it wrote reads back.
void CheckHeaderRewrite(const std::wstring& text, const std::wstring& user,
                        const std::wstring& path) {
  std::wstring rewritten;
  if (!korvex::ReplaceEntriesHeaderFields(text, user, path, &rewritten)) {
    Check(!korvex::IsEntriesHeaderValue(user) ||
          !korvex::IsEntriesHeaderValue(path) ||
          korvex::ReadEntriesHeaderFields(text) ==
              korvex::EntriesHeaderFields{});
    return;
  }
  Check(korvex::IsEntriesHeaderValue(user) &&
        korvex::IsEntriesHeaderValue(path));
  Check(korvex::ReadEntriesHeaderFields(rewritten) ==
        (korvex::EntriesHeaderFields{user, path}));
  // Writing the old fields back gives the old text, where they may be
  // written at all.
  korvex::EntriesHeaderFields old = korvex::ReadEntriesHeaderFields(text);
  if (korvex::IsEntriesHeaderValue(old.user) &&
      korvex::IsEntriesHeaderValue(old.path)) {
    std::wstring restored;
    Check(korvex::ReplaceEntriesHeaderFields(rewritten, old.user, old.path,
                                             &restored));
    Check(restored == text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const korvex::SyncConfig config = korvex::ParseSyncConfig(bytes);

  Check(!HasBreak(config.header, true));
  for (const korvex::ConfigRecord& record : config.records) {
    Check(!HasBreak(record.identity, true) &&
          !HasBreak(record.computer, true) && !HasBreak(record.text, true));
    Check(record.computer == korvex::ToUpper(record.computer));
  }

  // What is written reads as what was read, and writes the same bytes.
  const std::string written = korvex::EncodeSyncConfig(config);
  const korvex::SyncConfig again = korvex::ParseSyncConfig(written);
  Check(again == config);
  Check(korvex::EncodeSyncConfig(again) == written);

  // Values for the header fields: the input's first records' texts.
  std::wstring user = config.records.empty() ? L"ann" : config.records[0].text;
  std::wstring path =
      config.records.size() < 2 ? L"C:\\Docs" : config.records[1].text;
  for (const korvex::ConfigRecord& record : config.records) {
    if (korvex::IsEntriesHeaderText(record.text)) {
      CheckHeaderRewrite(record.text, user, path);
    }
  }
  CheckHeaderRewrite(config.header, user, path);
  return 0;
}
