/*
 * Collects what is known about the sync setup from the KorSync registry key and the sync drive;
 * DescribeNextStart turns these facts into a sentence on what the next start would do. Each
 * registry value is optional, and a failed read leaves it empty. The drive and identity are then
 * taken as the program's fixed buffer would read them. Only when the drive is a drive letter are
 * the configuration file and, with a usable identity, this computer's status file examined.
 * DescribeNextStart checks its conditions in order, and the first one that applies gives its
 * result.
 */
#include "tools/korsyncctl_facts.h"

#include "sync/col_status_file.h"
#include "sync/sync_identity.h"
#include "sync/sync_registry.h"
#include "sync/sync_table.h"

namespace korvex {
namespace {

constexpr RegistryHive kHklm = RegistryHive::kLocalMachine;

std::optional<std::wstring> StringValue(SettingsStore& settings,
                                        std::wstring_view name) {
  std::wstring text;
  if (settings.ReadString(kHklm, kSyncKey, name, &text) != kErrorSuccess) {
    return std::nullopt;
  }
  return text;
}

std::optional<uint32_t> NumberValue(SettingsStore& settings,
                                    std::wstring_view name) {
  uint32_t number = 0;
  if (settings.ReadDword(kHklm, kSyncKey, name, &number) != kErrorSuccess) {
    return std::nullopt;
  }
  return number;
}

// A text as the program's 260-byte buffer shows it: 129 characters fit.
std::wstring AsTheProgramReads(const std::optional<std::wstring>& text) {
  // Each character takes 2 bytes plus 2 for the terminator; a text that does not fit reads as
  // empty, not cut short.
  if (!text || text->size() * 2 + 2 > kSyncStringBufferBytes) return L"";
  return *text;
}

std::wstring Quoted(std::wstring_view text) {
  return L"\"" + std::wstring(text) + L"\"";
}

}  // namespace

SyncFacts ReadSyncFacts(FileSystem& files, SettingsStore& settings) {
  SyncFacts facts;
  facts.active_drive_value = StringValue(settings, kActiveDriveValue);
  facts.identity_value = StringValue(settings, kSyncIdValue);
  facts.state = NumberValue(settings, kSyncStateValue);
  facts.answer = NumberValue(settings, kSyncAnswerValue);
  facts.percent = NumberValue(settings, kSyncnowPercentValue);
  facts.current_file = StringValue(settings, kSyncnowFilenameValue);
  facts.program_path = StringValue(settings, kSyncPathValue);
  facts.wait_time = NumberValue(settings, kSyncWaitTimeValue);
  facts.table_size = NumberValue(settings, kSyncTableSizeValue);

  facts.drive = ActiveDriveOf(AsTheProgramReads(facts.active_drive_value));
  facts.identity = AsTheProgramReads(facts.identity_value);
  // Without a drive letter the configuration and status facts keep their defaults.
  if (!IsDriveLetterText(facts.drive)) return facts;

  facts.config_path = facts.drive + L":\\" + std::wstring(kSyncConfigFileName);
  SyncConfigFile config(files, facts.config_path);
  facts.config_exists = config.Exists();
  // Read is attempted only when the file exists, so config_read is false both for a missing file
  // and for one that fails to read.
  facts.config_read = facts.config_exists && config.Read(&facts.config);
  if (IsUsableSyncId(facts.identity)) {
    // The status file's folder is DRIVE:\<sync folder>\<identity root>\<identity>.
    const std::wstring folder =
        facts.drive + L":\\" + std::wstring(kDriveSyncFolderName) + L"\\" +
        std::wstring(kIdentityRootName) + L"\\" + facts.identity;
    ColStatusFile status(files, folder);
    facts.status_path = status.path();
    facts.status = status.Peek();
  }
  return facts;
}

std::wstring DescribeNextStart(const SyncFacts& facts) {
  if (!IsDriveLetterText(facts.drive)) {
    return L"does nothing: no sync drive is chosen (ActiveDrive \"0\")";
  }
  const std::wstring drive = facts.drive + L":";
  if (!facts.config_exists) {
    return L"sets ActiveDrive to \"0\" and ends: " + drive +
           L" has no configuration file";
  }
  // A configuration that has records, but none for this identity, goes to the manager application
  // before the identity's form is checked; a configuration with no records at all skips this step.
  if (!facts.config.records.empty() &&
      !HasRecordsOf(facts.config, facts.identity)) {
    return L"asks the manager application for this computer's folders "
           L"(-syncdest); once it adds them, copies missing files both ways "
           L"without asking";
  }
  if (!IsUsableSyncId(facts.identity)) {
    return L"sets ActiveDrive to \"0\" and ends: the identity " +
           Quoted(facts.identity) +
           L" cannot name a folder (it needs more than 6 characters, none of "
           L"\\ / : * ? \" < > |, and no \".\" or blank at its end)";
  }
  // A missing status file is read as "1", and any value other than 0, 2 or 3 takes the default
  // branch below.
  const std::wstring status = facts.status.value_or(L"1");
  if (status == L"0") return L"sets ActiveDrive to \"0\" and ends: status 0";
  if (EntryTextsOf(facts.config, facts.identity).empty()) {
    return L"sets ActiveDrive to \"0\" and ends: no folders of this computer "
           L"on " +
           drive;
  }
  std::wstring run;
  if (status == L"2") {
    run =
        L"runs one pass (status 2 becomes 0), then sets ActiveDrive to "
        L"\"0\" and ends";
  } else if (status == L"3") {
    run =
        L"runs a start-up pass that copies missing files without asking "
        L"(status 3 becomes 1), then watches";
  } else {
    run = L"runs a start-up pass, then watches";
  }
  // A missing KorSyncState counts as 0, which adds the stop note.
  if (facts.state.value_or(0) != 1) {
    run += L"; but KorSyncState is " +
           std::to_wstring(facts.state.value_or(0)) +
           L", so it stops within a second";
  }
  return run;
}

}  // namespace korvex
