#include "sync/sync_table.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/fault_injecting_file_system.h"
#include "platform/text.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using korvex::testing::FaultInjectingFileSystem;
using korvex::testing::FileOperation;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr RegistryHive kHklm = RegistryHive::kLocalMachine;
constexpr wchar_t kId[] = L"PC-ANN-0042";
constexpr wchar_t kProgram[] = L"Z:\\opt\\korvex\\bin\\KorSync";

std::string Bytes(const std::wstring& text) { return EncodeUtf16Le(text); }

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<none>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void PutHost(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every path below a host folder, for telling that nothing changed.
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       it != fs::recursive_directory_iterator(); ++it) {
    paths.insert(fs::relative(it->path(), folder).string());
  }
  return paths;
}

// A machine with the sync drive E: (<root>/drive_e), C: and a settings
// store of its own; the table works on a file system that can fail on
// purpose.
class SyncTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-sync-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("KORVEX_ROOT", pattern, 1);
    c_ = root_ / "drive_c";
    e_ = root_ / "drive_e";
    fs::create_directories(c_);
    fs::create_directories(e_);
    std::ofstream(root_ / "mounts") << "E:\t" << e_.string() << "\tfixed\n";
    real_ = posix::NewPosixFileSystem(nullptr);
    files_ = std::make_unique<FaultInjectingFileSystem>(real_.get());
    store_ = posix::OpenMachineSettingsStore();
    table_ = std::make_unique<SyncTable>(*files_, *store_);
  }

  void TearDown() override {
    table_.reset();
    store_.reset();
    files_.reset();
    real_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    unsetenv("KORVEX_ROOT");
  }

  void SetString(std::wstring_view name, std::wstring_view text) {
    ASSERT_EQ(store_->CreateKey(kHklm, kSyncKey, nullptr), kErrorSuccess);
    ASSERT_EQ(store_->WriteString(kHklm, kSyncKey, name, text), kErrorSuccess);
  }
  std::optional<RegistryValue> Stored(std::wstring_view name) {
    RegistryValue value;
    if (store_->GetValue(kHklm, kSyncKey, name, &value) != kErrorSuccess) {
      return std::nullopt;
    }
    return value;
  }
  void Choose(std::wstring_view drive, std::wstring_view id) {
    SetString(kActiveDriveValue, drive);
    SetString(kSyncIdValue, id);
  }
  void Initialise() { table_->Initialise(kProgram, nullptr); }

  fs::path ConfigPath() const { return e_ / ".KorSyncConfig"; }
  void WriteConfig(const std::wstring& text) {
    PutHost(ConfigPath(), Bytes(text));
  }
  std::string ConfigBytes() const { return ReadHost(ConfigPath()); }
  fs::path IdentityHost() const { return e_ / "KorSync" / "TS_KS_W" / kId; }

  fs::path root_;
  fs::path c_;
  fs::path e_;
  std::unique_ptr<FileSystem> real_;
  std::unique_ptr<FaultInjectingFileSystem> files_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<SyncTable> table_;
};

const std::wstring kHeader = L"KorSync Entries : <ann> <C:\\Docs> ";

TEST_F(SyncTableTest, InitialiseDerivesTheDrivePathsAndResetsProgress) {
  Choose(L"E", kId);
  WriteConfig(L"H\r\n" + std::wstring(kId) + L"\tpc\t" + kHeader + L"\r\n");
  ASSERT_EQ(store_->WriteDword(kHklm, kSyncKey, kSyncnowPercentValue, 80), 0u);
  int refreshed = 0;
  table_->Initialise(kProgram, [&](SyncTable& table) {
    EXPECT_EQ(&table, table_.get());
    ++refreshed;
  });

  EXPECT_EQ(table_->active_drive(), L"E");
  EXPECT_EQ(table_->sync_id(), kId);
  EXPECT_TRUE(table_->identity_usable());
  EXPECT_EQ(table_->config_file_path(), L"E:\\.KorSyncConfig");
  EXPECT_EQ(table_->drive_sync_folder(), L"E:\\KorSync");
  EXPECT_EQ(table_->identity_root(), L"E:\\KorSync\\TS_KS_W");
  EXPECT_EQ(table_->identity_folder(), L"E:\\KorSync\\TS_KS_W\\PC-ANN-0042");
  EXPECT_EQ(table_->my_doc_folder(), L"E:\\KorSync\\TS_KS_W_MYDOC");
  EXPECT_EQ(table_->program_path(), kProgram);
  EXPECT_EQ(table_->my_documents_path(), L"C:\\Docs");
  EXPECT_EQ(refreshed, 1);

  std::optional<RegistryValue> path = Stored(kSyncPathValue);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->type, kRegExpandSz);
  EXPECT_EQ(path->data, EncodeRegistryString(kProgram));
  ASSERT_TRUE(Stored(kSyncnowPercentValue));
  EXPECT_EQ(Stored(kSyncnowPercentValue)->data, EncodeRegistryDword(0));
  ASSERT_TRUE(Stored(kSyncnowFilenameValue));
  EXPECT_EQ(Stored(kSyncnowFilenameValue)->data, EncodeRegistryString(L""));
  EXPECT_FALSE(Stored(kSyncStateValue));
}

// What the configuration file holds decides whether the header's user
// folders are refreshed or the state is lowered to 0.
TEST_F(SyncTableTest, InitialiseDependsOnTheConfigurationFile) {
  struct Case {
    const char* name;
    std::optional<std::wstring> config;
    bool refreshed;
    std::optional<uint32_t> state;
    std::wstring my_documents;
  };
  const std::wstring id = kId;
  const Case cases[] = {
      {"no file", std::nullopt, false, std::nullopt, L""},
      {"an empty file", L"", false, std::nullopt, L""},
      {"another computer's records",
       L"H\r\nPC-BOB-0001\tbob\t" + kHeader + L"\r\n", false, 0u, L""},
      {"this computer's records", L"H\r\n" + id + L"\tpc\t" + kHeader + L"\r\n",
       true, std::nullopt, L"C:\\Docs"},
      {"a header without a user gives no documents path",
       L"H\r\n" + id + L"\tpc\tKorSync Entries : <> <C:\\Docs> \r\n", true,
       std::nullopt, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->DeleteValue(kHklm, kSyncKey, kSyncStateValue);
    fs::remove(ConfigPath());
    if (c.config) WriteConfig(*c.config);
    Choose(L"E", kId);
    bool refreshed = false;
    table_->Initialise(kProgram, [&](SyncTable&) { refreshed = true; });
    EXPECT_EQ(refreshed, c.refreshed);
    std::optional<RegistryValue> state = Stored(kSyncStateValue);
    EXPECT_EQ(state.has_value(), c.state.has_value());
    if (state && c.state) {
      EXPECT_EQ(state->data, EncodeRegistryDword(*c.state));
    }
    EXPECT_EQ(table_->my_documents_path(), c.my_documents);
  }
}

// An identity or a drive letter that would lead anywhere but one folder
// reaches nothing on the drive.
TEST_F(SyncTableTest, AnUnusableIdentityOrDriveReachesNothing) {
  struct Case {
    std::wstring drive;
    std::wstring id;
  };
  const Case cases[] = {
      {L"E", L"123456"},
      {L"E", L"..\\..\\.."},
      {L"E", L"..\\..\\x\\y"},
      {L"E", L"a/b/c/d/e"},
      {L"E", L"PC-ANN-42."},
      {L"E", L"PC-ANN-42 "},
      {L"E", L"PC\nANN-42"},
      {L"E:", kId},
      {L"..", kId},
      {L"", kId},
  };
  PutHost(e_ / "KorSync" / "TS_KS_W" / ".colstatus", Bytes(L"0"));
  PutHost(e_ / "data.txt", "data");
  const std::set<std::string> drive_before = Tree(e_);
  const std::set<std::string> c_before = Tree(c_);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.drive + L" " + c.id));
    Choose(c.drive, c.id);
    Initialise();
    EXPECT_FALSE(table_->identity_usable());
    EXPECT_THAT(table_->identity_folder(), IsEmpty());
    EXPECT_EQ(table_->ReadStatus(), L"1");
    EXPECT_FALSE(table_->WriteStatus(L"0"));
    EXPECT_EQ(table_->TouchStatus(), nullptr);
    EXPECT_EQ(Tree(e_), drive_before);
    EXPECT_EQ(Tree(c_), c_before);
    EXPECT_EQ(ReadHost(e_ / "KorSync" / "TS_KS_W" / ".colstatus"), Bytes(L"0"));
  }
  Choose(L"EF", kId);
  Initialise();
  EXPECT_EQ(table_->active_drive(), L"0");
  EXPECT_EQ(table_->config_file_path(), L"0:\\.KorSyncConfig");
  EXPECT_FALSE(table_->ConfigExists());
}

TEST_F(SyncTableTest, ConfigExistsReadableAndHoldsTheIdentity) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    bool exists;
    bool readable;
    bool has_identity;
  };
  const std::wstring id = kId;
  const Case cases[] = {
      {"no file", std::nullopt, false, false, false},
      {"empty", "", false, false, false},
      {"a header only", Bytes(L"H\r\n"), true, false, false},
      {"a single byte", "H", true, false, false},
      {"another computer", Bytes(L"H\r\nPC-BOB-0001\tbob\tC:\\x\r\n"), true,
       true, false},
      {"this computer", Bytes(L"H\r\n" + id + L"\tpc\tC:\\x\r\n"), true, true,
       true},
      {"too large to be read",
       Bytes(L"H\r\n" + id + L"\tpc\tC:\\x\r\n") +
           std::string(kMaxReadSyncConfigSize, ' '),
       true, false, false},
  };
  Choose(L"E", kId);
  Initialise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(ConfigPath());
    if (c.bytes) PutHost(ConfigPath(), *c.bytes);
    EXPECT_EQ(table_->ConfigExists(), c.exists);
    EXPECT_EQ(table_->ConfigReadable(), c.readable);
    EXPECT_EQ(table_->HasIdentity(), c.has_identity);
  }
  // A link in the file's place is not followed.
  PutHost(c_ / "elsewhere", Bytes(L"H\r\n" + id + L"\tpc\tC:\\x\r\n"));
  fs::remove(ConfigPath());
  fs::create_symlink(c_ / "elsewhere", ConfigPath());
  EXPECT_FALSE(table_->ConfigExists());
  EXPECT_FALSE(table_->HasIdentity());
}

TEST_F(SyncTableTest, EntriesReplaceTheDocumentsMarker) {
  const std::wstring id = kId;
  WriteConfig(L"H\r\n" + id + L"\tpc\t" + kHeader + L"\r\n" + id +
              L"\tpc\tC:\\Data\r\n" + id +
              L"\tpc\t<MYDOCUMENTS>\\Projects\r\n" + id +
              L"\tpc\tD:\\x<MYDOCUMENTS>\r\n");
  Choose(L"E", kId);
  Initialise();
  EXPECT_TRUE(table_->HasMyDocumentsEntries());
  EXPECT_THAT(table_->entries(), IsEmpty());  // the test loads nothing

  EXPECT_EQ(table_->LoadEntries(true), 3u);
  EXPECT_THAT(table_->entries(), ElementsAre(L"C:\\Data", L"C:\\Docs\\Projects",
                                             L"D:\\x<MYDOCUMENTS>"));
  EXPECT_EQ(table_->LoadEntries(false), 3u);
  EXPECT_THAT(table_->entries(),
              ElementsAre(L"C:\\Data", L"<MYDOCUMENTS>\\Projects",
                          L"D:\\x<MYDOCUMENTS>"));
  table_->set_my_documents_path(L"");
  table_->LoadEntries(true);
  EXPECT_THAT(table_->entries(),
              ElementsAre(L"C:\\Data", L"\\Projects", L"D:\\x<MYDOCUMENTS>"));

  WriteConfig(L"H\r\n" + id + L"\tpc\tC:\\Data\r\n");
  EXPECT_FALSE(table_->HasMyDocumentsEntries());
}

// The file is rewritten only when the header's text changes, and then
// whole: header line, every record with its computer upper-cased.
TEST_F(SyncTableTest, WriteHeaderRewritesOnlyAChangedHeader) {
  struct Case {
    const char* name;
    std::wstring before;
    std::wstring identity;
    std::wstring user;
    std::wstring path;
    std::optional<std::wstring> after;  // none: the file is left as it was
  };
  const std::wstring id = kId;
  const std::wstring other = L"PC-BOB-0001\tbob\tKorSync Entries : <b> <p> ";
  const Case cases[] = {
      {"both fields replaced, the trailing blank kept",
       L"H\r\n" + other + L"\r\n" + id + L"\tpc\t" + kHeader + L"\r\n" + id +
           L"\tpc\tC:\\Data\n",
       id, L"bob", L"D:\\Mine",
       L"H\r\n" + other.substr(0, 12) + L"BOB" + other.substr(15) + L"\r\n" +
           id + L"\tPC\tKorSync Entries : <bob> <D:\\Mine> \r\n" + id +
           L"\tPC\tC:\\Data\r\n"},
      {"a blank line after the header keeps the header",
       L"Header line\r\n\r\n" + id + L"\tpc\t" + kHeader + L"\r\n", id, L"bob",
       L"D:\\Mine",
       L"Header line\r\n" + id +
           L"\tPC\tKorSync Entries : <bob> <D:\\Mine> \r\n"},
      {"no change", L"H\r\n" + id + L"\tpc\t" + kHeader + L"\n", id, L"ann",
       L"C:\\Docs", std::nullopt},
      {"a path with a TAB", L"H\r\n" + id + L"\tpc\t" + kHeader + L"\n", id,
       L"ann", L"C:\\Docs\tX\tY", std::nullopt},
      {"a user with a line end", L"H\r\n" + id + L"\tpc\t" + kHeader + L"\n",
       id, L"ann\r\nPC-BOB-0001\tbob\tC:\\", L"C:\\Docs", std::nullopt},
      {"'>' before '<'",
       L"H\r\n" + id + L"\tpc\tKorSync Entries : >ann< >C:\\Docs< \n", id,
       L"bob", L"D:\\Mine", std::nullopt},
      {"one field only", L"H\r\n" + id + L"\tpc\tKorSync Entries : <ann> \n",
       id, L"bob", L"D:\\Mine", std::nullopt},
      {"no header of the identity",
       L"H\r\n" + other + L"\r\n" + id + L"\tpc\tC:\\Data\n", id, L"bob",
       L"D:\\Mine", std::nullopt},
      {"the empty identity", L"H\r\n\t\tKorSync Entries : <a> <b> \n", L"",
       L"bob", L"D:\\Mine", std::nullopt},
  };
  Choose(L"E", kId);
  Initialise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.before);
    EXPECT_EQ(table_->WriteHeader(c.identity, c.user, c.path),
              c.after.has_value());
    EXPECT_EQ(ConfigBytes(), Bytes(c.after ? *c.after : c.before));
    if (c.after) {
      EXPECT_EQ(table_->ReadHeader(c.identity),
                (EntriesHeaderFields{c.user, c.path}));
    }
  }
}

// A drive pulled or full half-way through the rewrite leaves every
// computer's table as it was.
TEST_F(SyncTableTest, AFailedHeaderRewriteLeavesTheOldFileWhole) {
  struct Case {
    const char* name;
    FileOperation operation;  // kCount: the disk fills instead
  };
  const Case cases[] = {
      {"the disk fills half-way", FileOperation::kCount},
      {"a write fails", FileOperation::kWriteFile},
      {"the rename fails", FileOperation::kMoveFile},
  };
  const std::wstring id = kId;
  std::wstring before = L"H\r\n" + id + L"\tpc\t" + kHeader + L"\r\n";
  for (int i = 0; i < 200; ++i) {
    before += L"PC-BOB-0001\tbob\tC:\\Data\\" + std::to_wstring(i) + L"\r\n";
  }
  Choose(L"E", kId);
  Initialise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(before);
    if (c.operation == FileOperation::kCount) {
      files_->SetDiskFullAfter(Bytes(before).size() / 2);
    } else {
      files_->FailCall(c.operation, 1, kErrorDeviceNotConnected);
    }
    EXPECT_FALSE(table_->WriteHeader(id, L"bob", L"D:\\Mine"));
    files_->ClearFaults();
    EXPECT_EQ(ConfigBytes(), Bytes(before));
    EXPECT_FALSE(fs::exists(e_ / ".korvex-new-.KorSyncConfig"));
  }
  EXPECT_TRUE(table_->WriteHeader(id, L"bob", L"D:\\Mine"));
  EXPECT_EQ(table_->ReadHeader(id), (EntriesHeaderFields{L"bob", L"D:\\Mine"}));
}

TEST_F(SyncTableTest, StatusIsReadAsUpTo16Units) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    std::wstring status;
  };
  const Case cases[] = {
      {"no file: created empty", std::nullopt, L""},
      {"2", Bytes(L"2"), L"2"},
      {"3 and a zero", Bytes(L"3") + std::string(2, '\0') + Bytes(L"x"), L"3"},
      {"an odd byte", "0", L"0"},
      {"longer than 32 bytes", Bytes(std::wstring(40, L'1')),
       std::wstring(16, L'1')},
  };
  Choose(L"E", kId);
  Initialise();
  fs::create_directories(IdentityHost());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(IdentityHost() / ".colstatus");
    if (c.bytes) PutHost(IdentityHost() / ".colstatus", *c.bytes);
    EXPECT_EQ(table_->ReadStatus(), c.status);
    EXPECT_TRUE(fs::is_regular_file(IdentityHost() / ".colstatus"));
  }
  // Without the identity's folder there is nothing to read, and nothing is
  // made.
  fs::remove_all(e_ / "KorSync");
  EXPECT_EQ(table_->ReadStatus(), L"1");
  EXPECT_FALSE(fs::exists(e_ / "KorSync"));
}

TEST_F(SyncTableTest, StatusWriteMakesTheFolderAndReplacesTheFile) {
  Choose(L"E", kId);
  Initialise();
  ASSERT_TRUE(table_->WriteStatus(L"0"));
  EXPECT_EQ(ReadHost(IdentityHost() / ".colstatus"), Bytes(L"0"));
  ASSERT_TRUE(table_->WriteStatus(L"1"));
  EXPECT_EQ(ReadHost(IdentityHost() / ".colstatus"), Bytes(L"1"));
  EXPECT_EQ(table_->ReadStatus(), L"1");

  // A failure half-way leaves the old status.
  files_->FailCall(FileOperation::kMoveFile, 1, kErrorDeviceNotConnected);
  EXPECT_FALSE(table_->WriteStatus(L"2"));
  EXPECT_EQ(ReadHost(IdentityHost() / ".colstatus"), Bytes(L"1"));
  EXPECT_THAT(Tree(IdentityHost()), ElementsAre(".colstatus"));
}

TEST_F(SyncTableTest, TouchCutsTheFileAfterItsFirstCharacterAndHoldsIt) {
  Choose(L"E", kId);
  Initialise();
  EXPECT_EQ(table_->TouchStatus(), nullptr);  // no folder yet
  PutHost(IdentityHost() / ".colstatus", Bytes(L"3 and more"));
  std::unique_ptr<File> held = table_->TouchStatus();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(ReadHost(IdentityHost() / ".colstatus"), Bytes(L"3"));
  held.reset();

  fs::remove(IdentityHost() / ".colstatus");
  held = table_->TouchStatus();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(ReadHost(IdentityHost() / ".colstatus"), "");
}

// The drive is writable by others and the program may run as root: a
// link on the way to the status file or in its place leads nowhere.
TEST_F(SyncTableTest, LinksOnTheWayToTheStatusAreNotFollowed) {
  const fs::path outside = c_ / "outside";
  fs::create_directories(outside / kId);
  PutHost(outside / "victim", "secret");
  struct Case {
    const char* name;
    fs::path link;
    fs::path target;
  };
  const Case cases[] = {
      {"the sync folder", e_ / "KorSync", outside},
      {"the identity root", e_ / "KorSync" / "TS_KS_W", outside},
      {"the identity folder", IdentityHost(), outside / kId},
      {"the status file", IdentityHost() / ".colstatus", outside / "victim"},
  };
  Choose(L"E", kId);
  Initialise();
  const std::set<std::string> before = Tree(outside);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(e_ / "KorSync");
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(c.target, c.link);
    EXPECT_EQ(table_->ReadStatus(), L"1");
    EXPECT_FALSE(table_->WriteStatus(L"0"));
    EXPECT_EQ(table_->TouchStatus(), nullptr);
    EXPECT_EQ(Tree(outside), before);
    EXPECT_EQ(ReadHost(outside / "victim"), "secret");
  }
}

}  // namespace
}  // namespace korvex
