/*
 * Implements SettingsStore as a tree of keys and values in one SQLite file shared by several
 * processes. Each public method splits the path, takes mutex_, connects lazily and works inside
 * one Transaction. Connect settles the state: the real file opened for writing or only for
 * reading, or an empty in-memory database (absent_) when the file cannot be made or has no tables
 * yet, with the file tried again on every call. Keys are found by walking reg_keys down from the
 * hive's root row by folded name, and every write goes through BeginWrite, which refuses a
 * read-only store only after checking that the key exists.
 */
#include "platform/posix/sqlite_settings_store.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/korvex_root.h"
#include "platform/text.h"

namespace korvex::posix {
namespace {

// How long a writer waits for another process's transaction to end.
constexpr int kBusyTimeoutMs = 15000;
// Bumped whenever the tables below change; a newer file is not touched.
constexpr int kSchemaVersion = 1;
// The group allowed to change the machine's settings besides root.
constexpr char kWriterGroup[] = "korvex";

// A key's row has the id of its parent key; the root of each hive is a row
// with parent 0. Names are stored as written at their first creation, and
// again folded (lower case, as CompareTextIgnoringCase compares) for lookup
// and for the enumeration order of subkeys. Values enumerate in rowid order,
// which is the order of their first creation.
constexpr char kSchema[] = R"sql(
CREATE TABLE reg_keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  UNIQUE(parent, folded));
CREATE TABLE reg_values(
  key_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key_id, folded));
)sql";

Win32Error ErrorFromSqlite(int code) {
  // The mask keeps the primary result code, so an extended code such as SQLITE_IOERR_READ falls
  // into the SQLITE_IOERR case.
  switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return kErrorSuccess;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kErrorAccessDenied;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kErrorBusy;
    case SQLITE_FULL:
      return kErrorDiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kErrorFileCorrupt;
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
      return kErrorNotEnoughMemory;
    case SQLITE_IOERR:
      return kErrorIoDevice;
    case SQLITE_CANTOPEN:
      return kErrorOpenFailed;
    default:
      return kErrorGenFailure;
  }
}

// Lower-cased and then UTF-8 encoded, so names that differ only in case meet on one row through
// UNIQUE(parent, folded).
std::string Fold(std::wstring_view name) { return EncodeUtf8(ToLower(name)); }

// A prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  // A failed prepare leaves its code in code_, and every Bind and Step after it does nothing, so a
  // chained call reports the first error through Error().
  Statement(sqlite3* db, const char* sql) {
    code_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t number) {
    if (code_ == SQLITE_OK) code_ = sqlite3_bind_int64(stmt_, index, number);
    return *this;
  }
  Statement& Bind(int index, const std::string& text) {
    if (code_ == SQLITE_OK) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, which a temporary such as Fold(name) in a
      // chained Bind needs.
      code_ =
          sqlite3_bind_text(stmt_, index, text.data(),
                            static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    return *this;
  }
  Statement& BindBlob(int index, std::string_view bytes) {
    if (code_ != SQLITE_OK) return *this;
    // The length argument of sqlite3_bind_blob is an int, so a larger blob fails as SQLITE_TOOBIG,
    // which ErrorFromSqlite turns into not enough memory.
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
      code_ = SQLITE_TOOBIG;
      return *this;
    }
    code_ = sqlite3_bind_blob(stmt_, index, bytes.data(),
                              static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }

  // True while a row is there; afterwards Error() tells how it ended.
  bool Step() {
    // Only after SQLITE_OK or SQLITE_ROW is there anything left to step; SQLITE_DONE or an error
    // keeps code_ as it is for Error().
    if (code_ != SQLITE_OK && code_ != SQLITE_ROW) return false;
    code_ = sqlite3_step(stmt_);
    return code_ == SQLITE_ROW;
  }
  // Runs a statement that returns no rows.
  Win32Error Run() {
    // Rows, if any, are stepped past; a normal end leaves SQLITE_DONE, which counts as success.
    while (Step()) {
    }
    return Error();
  }
  Win32Error Error() const { return ErrorFromSqlite(code_); }

  int64_t Integer(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    // The pointer is taken before the byte count so that the count describes the same form of the
    // value; a NULL column gives an empty string.
    const auto* text = sqlite3_column_text(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(size));
  }
  std::string Blob(int column) {
    const void* blob = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    return blob == nullptr ? std::string()
                           : std::string(static_cast<const char*>(blob),
                                         static_cast<size_t>(size));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

Win32Error Execute(sqlite3* db, const char* sql) {
  return ErrorFromSqlite(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// One transaction, rolled back unless committed.
class Transaction {
 public:
  Transaction(sqlite3* db, bool write) : db_(db) {
    // BEGIN IMMEDIATE takes the write lock at the start, so two writers wait for each other under
    // the busy timeout instead of one failing at its first write.
    error_ = Execute(db, write ? "BEGIN IMMEDIATE" : "BEGIN");
  }
  ~Transaction() {
    // Rolls back only a transaction that began and was not committed.
    if (error_ == kErrorSuccess && !done_) Execute(db_, "ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Win32Error BeginError() const { return error_; }
  Win32Error Commit() {
    // Set first so that the destructor never rolls back as well; a failed commit is rolled back
    // here.
    done_ = true;
    Win32Error error = Execute(db_, "COMMIT");
    if (error != kErrorSuccess) Execute(db_, "ROLLBACK");
    return error;
  }

 private:
  sqlite3* db_;
  Win32Error error_;
  bool done_ = false;
};

// A key path split into its names: one trailing backslash is dropped, an
// empty or over-long name is 87.
Win32Error SplitKeyPath(std::wstring_view path,
                        std::vector<std::wstring>* names) {
  names->clear();
  // Only one trailing backslash is dropped: "A\B\" gives A and B, "" or "\" gives no names (the
  // hive root), and "A\\" still ends in an empty name and fails.
  if (!path.empty() && path.back() == L'\\') path.remove_suffix(1);
  if (path.empty()) return kErrorSuccess;
  size_t start = 0;
  while (true) {
    size_t end = path.find(L'\\', start);
    std::wstring_view name = path.substr(start, end == std::wstring_view::npos
                                                    ? std::wstring_view::npos
                                                    : end - start);
    // An empty middle name, as in "A\\B", is refused just like an over-long one.
    if (name.empty() || name.size() > kMaxKeyNameLength) {
      return kErrorInvalidParameter;
    }
    names->emplace_back(name);
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  return kErrorSuccess;
}

// The root row's name: HKEY_CURRENT_USER is the effective user's own hive.
std::string HiveRootName(RegistryHive hive) {
  if (hive == RegistryHive::kCurrentUser) {
    // An effective uid of 1000 gives the root "HKEY_USERS\1000".
    return "HKEY_USERS\\" + std::to_string(geteuid());
  }
  return EncodeUtf8(HiveName(hive));
}

std::optional<gid_t> WriterGroup() {
  struct group entry;
  struct group* found = nullptr;
  // An entry that does not fit the buffer makes getgrnam_r fail, which counts here as no group.
  std::vector<char> buffer(16384);
  if (getgrnam_r(kWriterGroup, &entry, buffer.data(), buffer.size(), &found) !=
          0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->gr_gid;
}

// What OpenDatabaseFile found at the path.
enum class FileState { kReady, kAbsent, kRefused };

// Makes sure a regular database file is at `path`, creating it with the
// store's mode and group through its descriptor. A symlink or anything but
// a regular file is refused.
FileState PrepareDatabaseFile(const std::filesystem::path& path) {
  std::error_code ignored;
  // Errors are ignored; the open below reports whatever they cause.
  std::filesystem::create_directories(path.parent_path(), ignored);
  // O_EXCL makes creating and checking one step: success means this call made the file, so only
  // the creator sets its group and mode, and a link at the path fails with EEXIST.
  int fd = open(path.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // 0664 only when the group change succeeded, otherwise 0644; fchmod sets it whatever umask
    // applied to the 0600 at creation.
    mode_t mode = 0644;
    if (std::optional<gid_t> group = WriterGroup();
        group && fchown(fd, static_cast<uid_t>(-1), *group) == 0) {
      mode = 0664;
    }
    bool ok = fchmod(fd, mode) == 0;
    close(fd);
    if (!ok) {
      // A file whose mode could not be set is removed so that a later call creates it again.
      unlink(path.c_str());
      return FileState::kRefused;
    }
    return FileState::kReady;
  }
  // A folder this process may not write, for example, ends here as absent, which Connect turns
  // into an empty store.
  if (errno != EEXIST) return FileState::kAbsent;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOFOLLOW makes a link
  // fail so it is refused.
  fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // ENOENT means the file vanished between the two opens.
  if (fd < 0) return errno == ENOENT ? FileState::kAbsent : FileState::kRefused;
  struct stat info;
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  return regular ? FileState::kReady : FileState::kRefused;
}

class SqliteSettingsStore final : public SettingsStore {
 public:
  explicit SqliteSettingsStore(std::filesystem::path path)
      : path_(std::move(path)) {}
  ~SqliteSettingsStore() override { Close(); }

  Win32Error CreateKey(RegistryHive hive, std::wstring_view path,
                       bool* created) override {
    std::vector<std::wstring> names;
    if (Win32Error error = SplitKeyPath(path, &names)) return error;
    std::lock_guard lock(mutex_);
    if (Win32Error error = Connect(); error != kErrorSuccess) return error;
    // A read-only process can only open an existing key, reported as not created; a missing key
    // cannot be made and so is access denied.
    if (read_only_) {
      // Opening an existing key needs no write.
      int64_t id = 0;
      Transaction transaction(db_, false);
      if (Win32Error error = transaction.BeginError()) return error;
      Win32Error error = FindKey(hive, names, &id);
      if (error == kErrorSuccess && created != nullptr) *created = false;
      return error == kErrorFileNotFound ? kErrorAccessDenied : error;
    }
    // Each name is looked up under the previous key and inserted when missing: for "A\B" with only
    // A present, B is inserted and *created becomes true.
    Transaction transaction(db_, true);
    if (Win32Error error = transaction.BeginError()) return error;
    bool made = false;
    int64_t id = 0;
    // The hive's root row is written here on first use, even for an empty path.
    if (Win32Error error = FindOrCreateRoot(hive, &id)) return error;
    for (const std::wstring& name : names) {
      int64_t child = 0;
      Win32Error error = FindChild(id, name, &child);
      if (error == kErrorFileNotFound) {
        error = InsertChild(id, name, &child);
        made = true;
      }
      if (error != kErrorSuccess) return error;
      id = child;
    }
    // *created is set only once the commit succeeded.
    if (Win32Error error = transaction.Commit()) return error;
    if (created != nullptr) *created = made;
    return kErrorSuccess;
  }

  Win32Error OpenKey(RegistryHive hive, std::wstring_view path,
                     RegistryAccess access) override {
    std::vector<std::wstring> names;
    if (Win32Error error = SplitKeyPath(path, &names)) return error;
    std::lock_guard lock(mutex_);
    if (Win32Error error = Connect(); error != kErrorSuccess) return error;
    Transaction transaction(db_, false);
    if (Win32Error error = transaction.BeginError()) return error;
    int64_t id = 0;
    // Existence is checked first, so a missing key reads as not found even in a read-only store.
    if (Win32Error error = FindKey(hive, names, &id)) return error;
    if (access == RegistryAccess::kReadWrite && read_only_) {
      return kErrorAccessDenied;
    }
    return kErrorSuccess;
  }

  Win32Error GetValue(RegistryHive hive, std::wstring_view path,
                      std::wstring_view name, RegistryValue* value) override {
    std::vector<std::wstring> names;
    if (Win32Error error = SplitKeyPath(path, &names)) return error;
    if (name.size() > kMaxValueNameLength) return kErrorInvalidParameter;
    std::lock_guard lock(mutex_);
    if (Win32Error error = Connect(); error != kErrorSuccess) return error;
    Transaction transaction(db_, false);
    if (Win32Error error = transaction.BeginError()) return error;
    int64_t id = 0;
    if (Win32Error error = FindKey(hive, names, &id)) return error;
    Statement select(db_,
                     "SELECT type, data FROM reg_values"
                     " WHERE key_id = ? AND folded = ?");
    // The value is matched by folded name, so any case of the name finds it.
    select.Bind(1, id).Bind(2, Fold(name));
    if (!select.Step()) {
      Win32Error error = select.Error();
      // No row means the key has no such value.
      return error == kErrorSuccess ? kErrorFileNotFound : error;
    }
    value->type = static_cast<RegistryValueType>(select.Integer(0));
    value->data = select.Blob(1);
    return kErrorSuccess;
  }

  Win32Error SetValue(RegistryHive hive, std::wstring_view path,
                      std::wstring_view name, RegistryValueType type,
                      std::string_view data) override {
    std::vector<std::wstring> names;
    if (Win32Error error = SplitKeyPath(path, &names)) return error;
    if (name.size() > kMaxValueNameLength) return kErrorInvalidParameter;
    std::lock_guard lock(mutex_);
    int64_t id = 0;
    std::optional<Transaction> transaction;
    if (Win32Error error = BeginWrite(hive, names, &transaction, &id)) {
      return error;
    }
    // On conflict only type and data change, so a value keeps the spelling and rowid of its first
    // creation and with them its place in EnumerateValues.
    Statement upsert(db_,
                     "INSERT INTO reg_values(key_id, name, folded, type, data)"
                     " VALUES(?, ?, ?, ?, ?) ON CONFLICT(key_id, folded)"
                     " DO UPDATE SET type = excluded.type,"
                     " data = excluded.data");
    upsert.Bind(1, id)
        .Bind(2, EncodeUtf8(name))
        .Bind(3, Fold(name))
        .Bind(4, static_cast<int64_t>(type))
        .BindBlob(5, data);
    if (Win32Error error = upsert.Run()) return error;
    // BeginWrite has emplaced the transaction whenever it returns success.
    return transaction->Commit();
  }

  Win32Error DeleteValue(RegistryHive hive, std::wstring_view path,
                         std::wstring_view name) override {
    std::vector<std::wstring> names;
    if (Win32Error error = SplitKeyPath(path, &names)) return error;
    if (name.size() > kMaxValueNameLength) return kErrorInvalidParameter;
    std::lock_guard lock(mutex_);
    int64_t id = 0;
    std::optional<Transaction> transaction;
    if (Win32Error error = BeginWrite(hive, names, &transaction, &id)) {
      return error;
    }
    Statement remove(db_,
                     "DELETE FROM reg_values WHERE key_id = ? AND folded = ?");
    remove.Bind(1, id).Bind(2, Fold(name));
    if (Win32Error error = remove.Run()) return error;
    // sqlite3_changes counts the rows of the last statement; zero means no such value, and the
    // unused transaction rolls back when it goes out of scope.
    if (sqlite3_changes(db_) == 0) return kErrorFileNotFound;
    return transaction->Commit();
  }

  Win32Error DeleteKey(RegistryHive hive, std::wstring_view path) override {
    return Delete(hive, path, /*tree=*/false);
  }

  Win32Error DeleteTree(RegistryHive hive, std::wstring_view path) override {
    return Delete(hive, path, /*tree=*/true);
  }

  Win32Error EnumerateSubkeys(RegistryHive hive, std::wstring_view path,
                              std::vector<std::wstring>* names) override {
    // Subkeys come back in folded-name order.
    return Enumerate(
        hive, path,
        "SELECT name FROM reg_keys WHERE parent = ? ORDER BY folded", names);
  }

  Win32Error EnumerateValues(RegistryHive hive, std::wstring_view path,
                             std::vector<std::wstring>* names) override {
    // Values come back in rowid order, the order of their first creation.
    return Enumerate(
        hive, path,
        "SELECT name FROM reg_values WHERE key_id = ? ORDER BY rowid", names);
  }

 private:
  // Opens the database on first use. A file this process cannot create or
  // whose tables are not there yet reads as an empty store, and the real
  // file is tried again on the next call.
  Win32Error Connect() {
    // While absent_ is set, each call tries the file again so that a database made since is picked
    // up.
    if (db_ != nullptr && !absent_) return kErrorSuccess;
    FileState state = PrepareDatabaseFile(path_);
    // A refused path denies every call, reads included.
    if (state == FileState::kRefused) return kErrorAccessDenied;
    if (state == FileState::kReady) {
      bool opened = false;
      Win32Error error = OpenFile(&opened);
      if (error != kErrorSuccess) return error;
      if (opened) return kErrorSuccess;
    }
    // The in-memory empty store made by an earlier call is kept.
    if (db_ != nullptr) return kErrorSuccess;  // already the empty stand-in
    return OpenEmpty();
  }

  // Opens the file; *opened stays false while a read-only process finds no
  // tables in it yet.
  Win32Error OpenFile(bool* opened) {
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX is used since mutex_ orders all calls; a file this process may not write
    // is opened for reading only, which the check below finds.
    int code = sqlite3_open_v2(
        path_.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
        nullptr);
    if (code != SQLITE_OK) {
      // Closed even on failure, since a failed open can still hand back a handle.
      sqlite3_close(db);
      return ErrorFromSqlite(code);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    bool read_only = sqlite3_db_readonly(db, "main") == 1;
    if (!read_only) {
      // Keep the -wal and -shm files when the last writer closes: a
      // process that may only read cannot create them, and without them
      // it could not read the store at all.
      int persist = 1;
      sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
      // ... but keep the kept -wal file small.
      Execute(db, "PRAGMA journal_size_limit=1048576");
    }
    int version = 0;
    Win32Error error =
        read_only ? SchemaVersion(db, &version) : PrepareSchema(db, &version);
    // A file written with a newer schema is not used.
    if (error == kErrorSuccess && version > kSchemaVersion) {
      error = kErrorNotSupported;
    }
    // Version 0 without an error means a reader found no tables yet; *opened stays false and
    // Connect falls back to the empty in-memory store.
    if (error != kErrorSuccess || version == 0) {
      // A read-only process before the first writer: keep reading empty.
      sqlite3_close(db);
      return error;
    }
    // Drops the empty in-memory store, if there is one, before the file takes its place.
    Close();
    db_ = db;
    read_only_ = read_only;
    absent_ = false;
    *opened = true;
    return kErrorSuccess;
  }

  // An empty store in memory, for a process that cannot create the file.
  Win32Error OpenEmpty() {
    sqlite3* db = nullptr;
    // The in-memory store has the same tables so every query runs; read_only_ makes writes fail
    // with access denied.
    int code = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
    Win32Error error = ErrorFromSqlite(code);
    if (error == kErrorSuccess) error = Execute(db, kSchema);
    if (error != kErrorSuccess) {
      sqlite3_close(db);
      return error;
    }
    db_ = db;
    read_only_ = true;
    absent_ = true;
    return kErrorSuccess;
  }

  static Win32Error SchemaVersion(sqlite3* db, int* version) {
    Statement query(db, "PRAGMA user_version");
    if (!query.Step()) return query.Error();
    *version = static_cast<int>(query.Integer(0));
    return kErrorSuccess;
  }

  // Switches the file to WAL and creates the tables on first use. Setting
  // the journal mode may meet another process doing the same; it is tried
  // again for a bounded time.
  static Win32Error PrepareSchema(sqlite3* db, int* version) {
    Win32Error error = kErrorBusy;
    // Up to 300 tries 50 ms apart, about 15 seconds like kBusyTimeoutMs; only a busy result is
    // tried again.
    for (int attempt = 0; attempt < 300 && error == kErrorBusy; ++attempt) {
      if (attempt > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Statement mode(db, "PRAGMA journal_mode=WAL");
      error = mode.Step() ? kErrorSuccess : mode.Error();
    }
    if (error != kErrorSuccess) return error;
    // The version check and table creation share one write transaction, so of two processes racing
    // here only one creates the tables and the other reads version 1.
    Transaction transaction(db, true);
    if (Win32Error begin = transaction.BeginError()) return begin;
    if (Win32Error read = SchemaVersion(db, version)) return read;
    // Tables already exist; the unused transaction rolls back on return.
    if (*version != 0) return kErrorSuccess;
    if (Win32Error create = Execute(db, kSchema)) return create;
    std::string set = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    if (Win32Error write = Execute(db, set.c_str())) return write;
    if (Win32Error commit = transaction.Commit()) return commit;
    *version = kSchemaVersion;
    return kErrorSuccess;
  }

  void Close() {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
  }

  Win32Error FindRoot(RegistryHive hive, int64_t* id) {
    Statement select(db_,
                     "SELECT id FROM reg_keys WHERE parent = 0 AND folded = ?");
    // The root name is compared with folded unchanged, which matches because FindOrCreateRoot
    // stores that same text in both columns.
    select.Bind(1, HiveRootName(hive));
    if (!select.Step()) {
      Win32Error error = select.Error();
      return error == kErrorSuccess ? kErrorFileNotFound : error;
    }
    *id = select.Integer(0);
    return kErrorSuccess;
  }

  Win32Error FindOrCreateRoot(RegistryHive hive, int64_t* id) {
    Win32Error error = FindRoot(hive, id);
    if (error != kErrorFileNotFound) return error;
    std::string name = HiveRootName(hive);
    Statement insert(db_,
                     "INSERT INTO reg_keys(parent, name, folded)"
                     " VALUES(0, ?, ?)");
    insert.Bind(1, name).Bind(2, name);
    if (Win32Error run = insert.Run()) return run;
    *id = sqlite3_last_insert_rowid(db_);
    return kErrorSuccess;
  }

  Win32Error FindChild(int64_t parent, const std::wstring& name, int64_t* id) {
    Statement select(db_,
                     "SELECT id FROM reg_keys WHERE parent = ? AND folded = ?");
    select.Bind(1, parent).Bind(2, Fold(name));
    if (!select.Step()) {
      Win32Error error = select.Error();
      return error == kErrorSuccess ? kErrorFileNotFound : error;
    }
    *id = select.Integer(0);
    return kErrorSuccess;
  }

  Win32Error InsertChild(int64_t parent, const std::wstring& name,
                         int64_t* id) {
    Statement insert(db_,
                     "INSERT INTO reg_keys(parent, name, folded)"
                     " VALUES(?, ?, ?)");
    // The name is stored as given and folded, so later lookups ignore case but enumeration shows
    // the first spelling.
    insert.Bind(1, parent).Bind(2, EncodeUtf8(name)).Bind(3, Fold(name));
    if (Win32Error error = insert.Run()) return error;
    *id = sqlite3_last_insert_rowid(db_);
    return kErrorSuccess;
  }

  // The id of an existing key. A hive root always exists, even before its
  // row is written (id -1 then, which no key has as its parent).
  Win32Error FindKey(RegistryHive hive, const std::vector<std::wstring>& names,
                     int64_t* id) {
    // A missing root row still lets the root itself be opened (id -1, which has no children and no
    // values), while any deeper path is not found.
    Win32Error error = FindRoot(hive, id);
    if (error == kErrorFileNotFound) {
      *id = -1;
      return names.empty() ? kErrorSuccess : kErrorFileNotFound;
    }
    if (error != kErrorSuccess) return error;
    for (const std::wstring& name : names) {
      // *id is both the parent passed in by value and the output, so each step moves one level
      // down.
      if (Win32Error child = FindChild(*id, name, id)) return child;
    }
    return kErrorSuccess;
  }

  // Connects, starts a write transaction and finds the existing key, whose
  // root row is created when missing so that the hive root can hold values.
  Win32Error BeginWrite(RegistryHive hive,
                        const std::vector<std::wstring>& names,
                        std::optional<Transaction>* transaction, int64_t* id) {
    if (Win32Error error = Connect(); error != kErrorSuccess) return error;
    // For a read-only store an existing key gives access denied and a missing one stays not found.
    if (read_only_) {
      Transaction read(db_, false);
      if (Win32Error error = read.BeginError()) return error;
      Win32Error error = FindKey(hive, names, id);
      return error == kErrorSuccess ? kErrorAccessDenied : error;
    }
    transaction->emplace(db_, true);
    if (Win32Error error = (*transaction)->BeginError()) return error;
    // The root row is created only for an empty path, so values can be set on the hive root; a
    // deeper path needs its keys to exist already.
    if (names.empty()) return FindOrCreateRoot(hive, id);
    return FindKey(hive, names, id);
  }

  Win32Error Delete(RegistryHive hive, std::wstring_view path, bool tree) {
    std::vector<std::wstring> names;
    if (Win32Error error = SplitKeyPath(path, &names)) return error;
    std::lock_guard lock(mutex_);
    int64_t id = 0;
    std::optional<Transaction> transaction;
    if (Win32Error error = BeginWrite(hive, names, &transaction, &id)) {
      return error;
    }
    // The hive root is never deleted; a root row just written by BeginWrite is rolled back with
    // the uncommitted transaction.
    if (names.empty()) return kErrorAccessDenied;
    if (!tree) {
      Statement child(db_, "SELECT 1 FROM reg_keys WHERE parent = ? LIMIT 1");
      child.Bind(1, id);
      // DeleteKey refuses a key that still has subkeys.
      if (child.Step()) return kErrorAccessDenied;
      if (Win32Error error = child.Error()) return error;
    }
    // The recursive query collects the key and all its descendants from the bound id; values are
    // deleted before keys because the query walks reg_keys and would find no descendants once
    // their rows were gone.
    static constexpr char kSubtree[] =
        "WITH RECURSIVE subtree(id) AS (SELECT ? UNION ALL"
        " SELECT reg_keys.id FROM reg_keys JOIN subtree"
        " ON reg_keys.parent = subtree.id) ";
    Statement values(
        db_, (std::string(kSubtree) +
              "DELETE FROM reg_values WHERE key_id IN (SELECT id FROM subtree)")
                 .c_str());
    values.Bind(1, id);
    if (Win32Error error = values.Run()) return error;
    Statement keys(db_,
                   (std::string(kSubtree) +
                    "DELETE FROM reg_keys WHERE id IN (SELECT id FROM subtree)")
                       .c_str());
    keys.Bind(1, id);
    if (Win32Error error = keys.Run()) return error;
    return transaction->Commit();
  }

  Win32Error Enumerate(RegistryHive hive, std::wstring_view path,
                       const char* sql, std::vector<std::wstring>* names) {
    std::vector<std::wstring> path_names;
    if (Win32Error error = SplitKeyPath(path, &path_names)) return error;
    std::lock_guard lock(mutex_);
    if (Win32Error error = Connect(); error != kErrorSuccess) return error;
    Transaction transaction(db_, false);
    if (Win32Error error = transaction.BeginError()) return error;
    int64_t id = 0;
    if (Win32Error error = FindKey(hive, path_names, &id)) return error;
    // Cleared only after the key was found, so a failed lookup leaves *names as it was.
    names->clear();
    Statement select(db_, sql);
    select.Bind(1, id);
    while (select.Step()) names->push_back(DecodeUtf8(select.Text(0)));
    if (Win32Error error = select.Error()) {
      names->clear();
      return error;
    }
    return kErrorSuccess;
  }

  // mutex_ orders use of db_ inside this process; SQLite transactions order it across processes.
  std::mutex mutex_;
  const std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  // Set when the file was opened for reading only, and always for the empty in-memory store.
  bool read_only_ = false;
  bool absent_ = false;  // db_ is the empty stand-in in memory
};

}  // namespace

std::unique_ptr<SettingsStore> OpenSqliteSettingsStore(
    const std::filesystem::path& path) {
  // Nothing is opened here; the file is first touched by the first call on the store.
  return std::make_unique<SqliteSettingsStore>(path);
}

std::unique_ptr<SettingsStore> OpenMachineSettingsStore() {
  return OpenSqliteSettingsStore(KorvexRoot() / "registry.db");
}

}  // namespace korvex::posix
