/*
 * Writes the text of `korsyncctl table` from facts that have already been read, and finds the
 * records of this computer that loading never reaches. FormatSyncTable first needs a drive letter
 * and a configuration file that was read. It then shows the entries header and turns each entry
 * into the path a run uses, with a leading documents marker replaced by the header's folder. Each
 * entry is checked with CheckEntry against a layout rooted at the drive's sync folder, and the
 * table lists the entries synced, the ones left out with the reason, and IgnoredRecordsOf's
 * records.
 */
#include "tools/korsyncctl_table.h"

#include "sync/entries_header.h"
#include "sync/entry_check.h"
#include "sync/sync_identity.h"
#include "sync/sync_paths.h"
#include "sync/sync_table.h"

namespace korvex {

// A scan with three states: kBefore until the first record of the identity, kInside while its
// records follow one another, and kAfter from the first record of another identity onward. Every
// later record of the identity is collected. For A,B,A,A,C and identity A, record 1 moves to
// kInside, B moves to kAfter, and records 3 and 4 are returned.
std::vector<ConfigRecord> IgnoredRecordsOf(const SyncConfig& config,
                                           std::wstring_view identity) {
  std::vector<ConfigRecord> ignored;
  // Without this, an empty identity would match records whose identity field is also empty.
  if (identity.empty()) return ignored;
  enum { kBefore, kInside, kAfter } where = kBefore;
  for (const ConfigRecord& record : config.records) {
    const bool mine = record.identity == identity;
    if (where == kBefore && mine) where = kInside;
    if (where == kInside && !mine) where = kAfter;
    if (where == kAfter && mine) ignored.push_back(record);
  }
  return ignored;
}

bool FormatSyncTable(const SyncFacts& facts, FileSystem& files,
                     const PathRules& rules, std::wstring* text) {
  std::wstring& out = *text;
  out.clear();
  // Both early returns leave a single explanatory line in *text and give false, so the caller
  // shows that line instead of a table.
  if (!IsDriveLetterText(facts.drive)) {
    out += L"No sync drive is chosen (ActiveDrive \"0\").\n";
    return false;
  }
  if (!facts.config_read) {
    out += L"The sync drive " + facts.drive + L": has no configuration file (" +
           facts.config_path + L").\n";
    return false;
  }
  out += L"Configuration file " + facts.config_path + L": " +
         std::to_wstring(facts.config.records.size()) + L" records\n";
  out += L"This computer: \"" + facts.identity + L"\"";
  if (!IsUsableSyncId(facts.identity)) {
    out += L" (not usable: a run syncs nothing)";
  }
  out += L"\n";
  // A computer with no records still counts as a shown table, so the result is true.
  if (!HasRecordsOf(facts.config, facts.identity)) {
    out += L"The table has no records of this computer.\n";
    return true;
  }

  // With no header record, every field is empty, so the user is empty and documents entries are
  // not resolved below.
  const ConfigRecord* record = FindEntriesHeader(facts.config, facts.identity);
  const EntriesHeaderFields header = record != nullptr
                                         ? ReadEntriesHeaderFields(record->text)
                                         : EntriesHeaderFields{};
  out += L"Entries header: user \"" + header.user + L"\", documents folder \"" +
         header.path + L"\"\n";
  bool documents_entries = false;
  for (const std::wstring& written :
       EntryTextsOf(facts.config, facts.identity)) {
    documents_entries |= written.starts_with(kMyDocumentsMarker);
  }
  if (header.user.empty() && documents_entries) {
    out +=
        L"  (no user yet: a run first looks for the console user, whose "
        L"documents folder the documents entries then stand for)\n";
  }
  // As the table loads them: a documents entry stands for the header's
  // folder while the header names a user.
  const std::wstring documents = header.user.empty() ? L"" : header.path;
  // The layout puts the sync folder at the root of the drive, so for drive E it is "E:\" followed
  // by kDriveSyncFolderName, with the documents folder inside it. CheckEntry uses this layout to
  // judge each entry.
  SyncLayout layout;
  layout.drive_sync_folder =
      facts.drive + L":\\" + std::wstring(kDriveSyncFolderName);
  layout.my_doc_folder =
      layout.drive_sync_folder + L"\\" + std::wstring(kMyDocFolderName);
  layout.my_documents_path = documents;
  const SyncPaths paths(layout);

  std::wstring synced;
  std::wstring skipped;
  for (const std::wstring& written :
       EntryTextsOf(facts.config, facts.identity)) {
    std::wstring entry = written;
    // Only a leading marker is replaced. With no user, `documents` is empty, so
    // "<MYDOCUMENTS>\Projects" becomes "\Projects" and is checked in that form.
    if (entry.starts_with(kMyDocumentsMarker)) {
      entry.replace(0, kMyDocumentsMarker.size(), documents);
    }
    // An entry shows both forms only when the replacement changed it. For example, a marker entry
    // under a header folder F appears as "<MYDOCUMENTS>\Projects  ->  F\Projects".
    const std::wstring shown =
        entry == written ? entry : written + L"  ->  " + entry;
    const EntryRefusal refusal = CheckEntry(files, paths, rules, entry);
    if (refusal == EntryRefusal::kNone) {
      synced += L"  " + shown + L"\n";
    } else {
      skipped += L"  " + shown + L": " +
                 std::wstring(EntryRefusalText(refusal)) + L"\n";
    }
  }
  // The synced section always appears, with "(none)" when it is empty. The left-out section
  // appears only when something was refused.
  out += L"Entries synced:\n" + (synced.empty() ? L"  (none)\n" : synced);
  if (!skipped.empty()) out += L"Entries left out:\n" + skipped;
  const std::vector<ConfigRecord> ignored =
      IgnoredRecordsOf(facts.config, facts.identity);
  // Ignored records are shown as raw record text, unresolved and unchecked.
  if (!ignored.empty()) {
    out +=
        L"Records of this computer that a run never reads (another "
        L"computer's records stand before them):\n";
    for (const ConfigRecord& record : ignored) {
      out += L"  " + record.text + L"\n";
    }
  }
  return true;
}

}  // namespace korvex
