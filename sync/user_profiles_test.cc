/*
 * Drives UserProfiles with a FakeSessions machine and a SQLite settings store under the test's
 * machine root. Each header case sets the stored Windows version, the console session, the running
 * uid and the HKCU Personal value, then compares what RefreshUserFolders returns with what the
 * header should get. The other tests check which user the profile list picks and what reading
 * Personal leaves in the store. One store serves all the cases of a test, so each case resets the
 * version and Personal value it depends on.
 */
#include "sync/user_profiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/fake_sessions.h"
#include "platform/testing/machine_root_test.h"
#include "platform/text.h"

namespace korvex {

// Shown by the failures.
void PrintTo(const UserFolders& folders, std::ostream* out) {
  *out << "{user \"" << EncodeUtf8(folders.user) << "\", path \""
       << EncodeUtf8(folders.path) << "\"}";
}

namespace {

// The key whose CurrentVersion value SetVersion writes or deletes for each case.
constexpr wchar_t kVersionKey[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// As the expected results show, kBob, kAnn and kCarl fall in the ordinary uid range, and kRoot and
// kLocalService outside it.
constexpr uint32_t kRoot = 0;
constexpr uint32_t kLocalService = 19;
constexpr uint32_t kBob = 1000;
constexpr uint32_t kAnn = 1001;
constexpr uint32_t kCarl = 1002;

class UserProfilesTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    // Each test gets a fresh store file under the machine root.
    settings_ = posix::OpenSqliteSettingsStore(root_ / "registry.db");
  }
  void TearDown() override {
    // The store is released before the base class tears down the root its file lives in.
    settings_.reset();
    MachineRootTest::TearDown();
  }

  // The machine of most cases: bob is logged in twice, ann and carl once,
  // and two system accounts have a session each.
  void AddTheUsers(korvex::testing::FakeSessions& sessions) {
    sessions.AddUser({L"root", kRoot, L"Z:\\root"});
    sessions.AddUser({L"localservice", kLocalService,
                      L"C:\\Documents and Settings\\LocalService"});
    // root and localservice have no sessions, and gdm and nobody have one each but lie outside the
    // ordinary range; so the profile list skips them, then bob for his two sessions, and lands on
    // ann.
    sessions.AddUser({L"gdm", 120, L"Z:\\var\\lib\\gdm3"}, {L"1"});
    sessions.AddUser({L"nobody", 65534, L"Z:\\nonexistent"}, {L"9"});
    sessions.AddUser({L"bob", kBob, L"Z:\\home\\bob"}, {L"4", L"5"});
    // Only ann gets an explicit documents folder; the expected results show the others' as their
    // home with "\Documents" added.
    sessions.AddUser({L"ann", kAnn, L"Z:\\home\\ann"}, {L"3"},
                     L"Z:\\home\\ann\\Dokumente");
    sessions.AddUser({L"carl", kCarl, L"Z:\\home\\carl"}, {L"6"});
  }

  void SetVersion(const wchar_t* version) {
    // Null deletes the value, which the "no version stored" case expects to behave as 6.0.
    if (version == nullptr) {
      settings_->DeleteValue(RegistryHive::kLocalMachine, kVersionKey,
                             L"CurrentVersion");
      return;
    }
    ASSERT_EQ(
        settings_->CreateKey(RegistryHive::kLocalMachine, kVersionKey, nullptr),
        kErrorSuccess);
    ASSERT_EQ(settings_->WriteString(RegistryHive::kLocalMachine, kVersionKey,
                                     L"CurrentVersion", version),
              kErrorSuccess);
  }

  void SetPersonal(const std::optional<std::wstring>& personal) {
    // Deleting the key first keeps one case's Personal value from carrying over into the next.
    settings_->DeleteTree(RegistryHive::kCurrentUser, kUserShellFoldersKey);
    if (!personal) return;
    ASSERT_EQ(settings_->CreateKey(RegistryHive::kCurrentUser,
                                   kUserShellFoldersKey, nullptr),
              kErrorSuccess);
    // Stored as kRegExpandSz, the same type AMissingPersonalValueIsCreatedEmpty finds when the
    // value is created by a read.
    ASSERT_EQ(
        settings_->WriteString(RegistryHive::kCurrentUser, kUserShellFoldersKey,
                               L"Personal", *personal, kRegExpandSz),
        kErrorSuccess);
  }

  std::unique_ptr<SettingsStore> settings_;
};

// For the first case: on 5.1 the console session gives carl, root's folder names no service
// account, and root is not ordinary, so carl's own documents folder is written.
TEST_F(UserProfilesTest, TheHeaderWrittenForEachMachine) {
  const std::wstring kDerived =
      L"C:\\Documents and Settings\\old\\My Documents";
  const struct {
    const char* what;
    const wchar_t* version;  // null: not stored (6.0)
    std::optional<ConsoleSession> console;
    uint32_t process_uid;
    std::optional<std::wstring> personal;  // HKCU "Personal"
    bool has_my_documents_entries;
    std::wstring my_documents_path;  // as the table read it
    std::wstring stored_path;        // in the header
    // nullopt when RefreshUserFolders should leave the header as it is.
    std::optional<UserFolders> written;
  } kCases[] = {
      {"5.1: the user of the console session", L"5.1",
       ConsoleSession{L"6", kCarl}, kRoot, std::nullopt, true, L"", L"",
       UserFolders{L"carl", L"Z:\\home\\carl\\Documents"}},
      {"5.2: no session has the console", L"5.2", std::nullopt, kRoot,
       std::nullopt, true, L"", L"", UserFolders{L"", L""}},
      {"5.1: a login screen has the console", L"5.1",
       ConsoleSession{L"1", std::nullopt}, kRoot, std::nullopt, true, L"", L"",
       UserFolders{L"", L""}},
      {"5.1: no one at the console drops a derived path", L"5.1", std::nullopt,
       kRoot, std::nullopt, true, L"", kDerived, UserFolders{L"", L""}},
      {"6.0: the profile list passes over bob's two sessions", L"6.0",
       ConsoleSession{L"6", kCarl}, kRoot, std::nullopt, true, L"", L"",
       UserFolders{L"ann", L"Z:\\home\\ann\\Dokumente"}},
      {"no version stored is 6.0", nullptr, ConsoleSession{L"6", kCarl}, kRoot,
       std::nullopt, true, L"", L"",
       UserFolders{L"ann", L"Z:\\home\\ann\\Dokumente"}},
      {"5.0 takes the profile list too", L"5.0", ConsoleSession{L"6", kCarl},
       kRoot, std::nullopt, true, L"", L"",
       UserFolders{L"ann", L"Z:\\home\\ann\\Dokumente"}},
      {"a stored path elsewhere is kept, its user refreshed", L"6.0",
       std::nullopt, kRoot, std::nullopt, true, L"", L"D:\\Papers",
       UserFolders{L"ann", L"D:\\Papers"}},
      {"a stored path in Documents and Settings is derived again", L"6.0",
       std::nullopt, kRoot, std::nullopt, true, L"", kDerived,
       UserFolders{L"ann", L"Z:\\home\\ann\\Dokumente"}},
      {"the mark is matched in its letter case", L"6.0", std::nullopt, kRoot,
       std::nullopt, true, L"", L"C:\\documents and settings\\old\\x",
       UserFolders{L"ann", L"C:\\documents and settings\\old\\x"}},
      {"LocalService's Personal becomes the console user's", L"5.1",
       ConsoleSession{L"6", kCarl}, kLocalService,
       L"%USERPROFILE%\\My Documents", true, L"", L"",
       UserFolders{L"carl", L"C:\\Documents and Settings\\carl\\My Documents"}},
      {"a name at the start is not replaced; the next name is", L"5.1",
       ConsoleSession{L"6", kCarl}, kLocalService,
       L"NetworkService\\Default User\\x", true, L"", L"",
       UserFolders{L"carl", L"NetworkService\\carl\\x"}},
      {"LocalService comes first", L"5.1", ConsoleSession{L"6", kCarl},
       kLocalService, L"C:\\NetworkService\\LocalService", true, L"", L"",
       UserFolders{L"carl", L"C:\\NetworkService\\carl"}},
      {"a system account's folder naming no one at a later place", L"5.1",
       ConsoleSession{L"6", kCarl}, kLocalService, L"LocalService\\x", true,
       L"", L"", UserFolders{L"carl", L"Z:\\home\\carl\\Documents"}},
      {"only the first occurrence of a name is replaced", L"5.1",
       ConsoleSession{L"6", kCarl}, kLocalService,
       L"C:\\LocalService\\LocalService", true, L"", L"",
       UserFolders{L"carl", L"C:\\carl\\LocalService"}},
      {"root without Personal: the console user's documents", L"6.0",
       std::nullopt, kRoot, std::nullopt, true, L"", L"",
       UserFolders{L"ann", L"Z:\\home\\ann\\Dokumente"}},
      {"root's own Personal folder is nobody's documents", L"6.0", std::nullopt,
       kRoot, L"%USERPROFILE%\\Documents", true, L"", L"",
       UserFolders{L"ann", L"Z:\\home\\ann\\Dokumente"}},
      {"an ordinary account keeps its own folder", L"6.0", std::nullopt, kBob,
       std::nullopt, true, L"", L"",
       UserFolders{L"ann", L"Z:\\home\\bob\\Documents"}},
      {"an ordinary account's %USERPROFILE%", L"6.0", std::nullopt, kBob,
       L"%USERPROFILE%\\Docs", true, L"", L"",
       UserFolders{L"ann", L"Z:\\home\\bob\\Docs"}},
      {"other variables stay unexpanded", L"6.0", std::nullopt, kBob,
       L"%HOMEDRIVE%\\Docs", true, L"", L"",
       UserFolders{L"ann", L"%HOMEDRIVE%\\Docs"}},
      {"a Personal value of 130 characters reads empty", L"6.0", std::nullopt,
       kBob, L"Z:\\" + std::wstring(127, L'x'), true, L"", L"",
       UserFolders{L"ann", L"Z:\\home\\bob\\Documents"}},
      {"a Personal value of 129 characters is read", L"6.0", std::nullopt, kBob,
       L"Z:\\" + std::wstring(126, L'x'), true, L"", L"",
       UserFolders{L"ann", L"Z:\\" + std::wstring(126, L'x')}},
      {"no My Documents entries: a derived path is cleared", L"5.1",
       ConsoleSession{L"6", kCarl}, kRoot, std::nullopt, false, kDerived,
       kDerived, UserFolders{L"", L""}},
      {"no My Documents entries: a chosen path is kept", L"5.1",
       ConsoleSession{L"6", kCarl}, kRoot, std::nullopt, false, L"D:\\Papers",
       L"D:\\Papers", UserFolders{L"", L"D:\\Papers"}},
      {"entries and a path: nothing changes", L"5.1",
       ConsoleSession{L"6", kCarl}, kRoot, std::nullopt, true, kDerived,
       kDerived, std::nullopt},
      {"neither: nothing changes", L"5.1", ConsoleSession{L"6", kCarl}, kRoot,
       std::nullopt, false, L"", L"D:\\Papers", std::nullopt},
  };
  // In "a name at the start is not replaced", "NetworkService\Default User\x" has NetworkService
  // at position 0, which is skipped, and Default User further on, which becomes carl.
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.what);
    korvex::testing::FakeSessions sessions;
    AddTheUsers(sessions);
    // Each case gets its own FakeSessions, fully set up before UserProfiles is built.
    sessions.SetConsole(test.console);
    sessions.SetProcessUserId(test.process_uid);
    SetVersion(test.version);
    SetPersonal(test.personal);
    UserProfiles profiles(*settings_, sessions);
    // For the 130-character Personal value the case expects bob's documents folder, as if nothing
    // had been read; at 129 characters the value itself comes back.
    EXPECT_EQ(
        profiles.RefreshUserFolders(test.has_my_documents_entries,
                                    test.my_documents_path, test.stored_path),
        test.written);
  }
}

// Checks FindProfileListUser directly and, once 6.0 is stored, through ConsoleUserName, which must
// then give the same name.
TEST_F(UserProfilesTest, TheProfileListUser) {
  const struct {
    const char* what;
    // Each account with its session ids; a user with no ids has zero sessions and is passed over.
    std::vector<std::pair<UserAccount, std::vector<std::wstring>>> users;
    std::wstring name;
  } kCases[] = {
      {"no one logged in", {{{L"ann", 1001, L"Z:\\home\\ann"}, {}}}, L""},
      {"no one with exactly one session",
       {{{L"ann", 1001, L"Z:\\home\\ann"}, {L"1", L"2"}}},
       L""},
      {"the lowest uid wins, whatever the order of the list",
       {{{L"carl", 1500, L"Z:\\home\\carl"}, {L"1"}},
        {{L"ann", 1001, L"Z:\\home\\ann"}, {L"2"}}},
       L"ann"},
      {"the name is the home's last component",
       {{{L"ann", 1001, L"Z:\\srv\\people\\anna"}, {L"2"}}},
       L"anna"},
      {"a home at the root names no one",
       {{{L"ann", 1001, L"Z:\\"}, {L"2"}},
        {{L"bob", 1002, L"Z:\\home\\bob"}, {L"3"}}},
       L""},
      {"system accounts below and above the range are left out",
       {{{L"daemon", 999, L"Z:\\usr\\sbin"}, {L"1"}},
        {{L"nobody", 60001, L"Z:\\nonexistent"}, {L"2"}},
        {{L"edge", 60000, L"Z:\\home\\edge"}, {L"3"}}},
       L"edge"},
  };
  // In "a home at the root names no one", ann's home "Z:\" gives an empty last component and the
  // search stops at her, so bob is never reached.
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.what);
    korvex::testing::FakeSessions sessions;
    for (const auto& [account, ids] : test.users) {
      sessions.AddUser(account, ids);
    }
    UserProfiles profiles(*settings_, sessions);
    EXPECT_EQ(profiles.ProfileListUser(), test.name);
    // Set after the first check, so ProfileListUser is asked before any version is stored, and
    // ConsoleUserName then goes through the profile list.
    SetVersion(L"6.0");
    EXPECT_EQ(profiles.ConsoleUserName(), test.name);
  }
}

// Root, with no Personal value and no one at the console, is the running account.
TEST_F(UserProfilesTest, AMissingPersonalValueIsCreatedEmpty) {
  korvex::testing::FakeSessions sessions;
  sessions.AddUser({L"root", kRoot, L"Z:\\root"});
  sessions.SetProcessUserId(kRoot);
  UserProfiles profiles(*settings_, sessions);
  // Root's documents folder, reached because the value read is empty.
  EXPECT_EQ(profiles.PersonalFolderOfService(), L"Z:\\root\\Documents");
  RegistryValue value;
  ASSERT_EQ(settings_->GetValue(RegistryHive::kCurrentUser,
                                kUserShellFoldersKey, L"Personal", &value),
            kErrorSuccess);
  EXPECT_EQ(value.type, kRegExpandSz);
  // The value now exists but is empty, so later reads fall back again; root has no session and is
  // outside the ordinary range, so the console user has no uid and PersonalFolderOf returns empty.
  EXPECT_EQ(DecodeRegistryString(value.data), L"");
  // Running as root with no one at the console: no folder at all.
  EXPECT_EQ(profiles.ConsoleUserPersonalFolder(), L"");
}

}  // namespace
}  // namespace korvex
