// The two-way pass of the built KorSync as people meet it: a drive attached
// with kvxsim, the manager stand-in answering as scripted (and doing what a
// user does while a question is open), the simulated sessions and their
// users, and what the PC folders, the drive, the trash, the registry and
// the run status show afterwards. Each run is a single pass (status "2")
// unless a test says otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "sync/run_status.h"
#include "sync/sync_registry.h"
#include "tests/korsync_process_fixture.h"

namespace korvex::sync_process_test {
namespace {

// File times are this many seconds after 2024-06-01 00:00:00 UTC.
constexpr time_t kBaseTime = 1717200000;
constexpr char kFolder[] = "/";
// Owns the documents whose old versions go to the trash.
constexpr uid_t kAnnUid = 4242;

enum class Side { kPc, kDrive };

// A file (or, with the content kFolder, a folder) on one side, its
// last-write time in seconds after the base time.
struct Item {
  Side side = Side::kPc;
  std::string path;
  std::string content;
  int seconds = 0;
  bool hidden = false;
};

// Hides a file or folder the way the host keeps DOS attributes.
void Hide(const fs::path& path) {
  ASSERT_EQ(::setxattr(path.c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0) << path;
}

void SetTime(const fs::path& path, int seconds) {
  const struct timespec times[2] = {{kBaseTime + seconds, 0},
                                    {kBaseTime + seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
      << path;
}

// A shell word of a path, for the stand-in's commands.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class KorSyncPassTest : public KorSyncProcessTest {
 protected:
  void SetUp() override {
    KorSyncProcessTest::SetUp();
    if (HasFatalFailure()) return;
    // The users of the simulated sessions: root's home (and so its trash)
    // lies in the machine root, never in the host's own /root.
    fs::create_directories(root_ / "home" / "root");
    fs::create_directories(root_ / "home" / "ann");
    PutFile(root_ / "run" / "users",
            "root\t0\t" + (root_ / "home" / "root").string() + "\t-\n" +
                "ann\t" + std::to_string(kAnnUid) + "\t" +
                (root_ / "home" / "ann").string() + "\t-\n");
    ASSERT_EQ(::chown((root_ / "home" / "ann").c_str(), kAnnUid, kAnnUid), 0);
    fs::create_directories(DriveData());
  }

  fs::path PcData() const { return root_ / "drive_c" / "Data"; }
  fs::path DriveData() const { return e_ / "KorSync" / "Data"; }
  fs::path Pc(const std::string& rest) const { return PcData() / rest; }
  fs::path Drive(const std::string& rest) const { return DriveData() / rest; }
  // The staging folder: this computer's folder on the drive.
  fs::path Staging() const {
    return e_ / "KorSync" / "TS_KS_W" / EncodeUtf8(kId);
  }
  fs::path Outside() const { return root_ / "outside"; }

  void Put(const Item& item) {
    const fs::path path =
        (item.side == Side::kPc ? PcData() : DriveData()) / item.path;
    if (item.content == kFolder) {
      fs::create_directories(path);
    } else {
      PutFile(path, item.content);
      SetTime(path, item.seconds);
    }
    if (item.hidden) Hide(path);
  }
  // Both sides emptied, then `items` put in place.
  void Lay(const std::vector<Item>& items) {
    fs::remove_all(PcData());
    fs::remove_all(DriveData());
    fs::create_directories(PcData());
    fs::create_directories(DriveData());
    for (const Item& item : items) Put(item);
  }

  // Makes the next start run one pass with `script` as the stand-in's
  // answers.
  void PrepareOnePass(const std::vector<std::string>& script) {
    Registry(L"E", kId, 1);
    Status(L"2");
    Script(script);
    fs::remove(root_ / "run" / "manager.log");
  }
  // One pass to its end; the program's exit status.
  uint32_t RunOnePass(const std::vector<std::string>& script) {
    PrepareOnePass(script);
    return Run("KorSync", {});
  }

  // The questions the stand-in was asked, as "SWITCH FOLDER" ("4 C:\Data").
  std::vector<std::string> Questions() {
    std::vector<std::string> asked;
    std::istringstream log(ManagerLog());
    for (std::string line; std::getline(log, line);) {
      // The stand-in names the session it was started in first.
      if (line.starts_with("session ")) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) line.erase(0, colon + 2);
      }
      if (line.starts_with("start: -syncreplace ")) {
        asked.push_back(line.substr(20));
      } else if (line.starts_with("folder: ") && !asked.empty()) {
        asked.back() += " " + line.substr(8);
      }
    }
    return asked;
  }

  uint32_t Percent() { return registry_->ReadSyncNumber(kSyncnowPercentValue); }
};

// -------------------------------------------------------------------------
// What the pass decides, file by file, and what it asks.

struct DecisionCase {
  std::string name;
  std::vector<Item> items;
  std::vector<std::string> script;
  std::vector<std::string> questions;
  std::set<std::string> pc_after;
  std::set<std::string> drive_after;
};

TEST_F(KorSyncPassTest, DecidesByPresenceTimesAttributesAndAnswers) {
  const std::string d200(200, 'd');
  const std::string f259 = std::string(42 - 4, 'f') + ".txt";  // 259 in all
  const std::string f260 = std::string(43 - 4, 'g') + ".txt";  // 260 in all
  const DecisionCase cases[] = {
      {"only on the PC",
       {{Side::kPc, "a.txt", "pc", 0}},
       {"100"},
       {"4 C:\\Data"},
       {"a.txt=pc"},
       {"a.txt=pc"}},
      {"only on the drive",
       {{Side::kDrive, "b.txt", "drive", 0}},
       {"100"},
       {"3 E:\\KorSync\\Data"},
       {"b.txt=drive"},
       {"b.txt=drive"}},
      {"PC newer by 3 s",
       {{Side::kPc, "n.txt", "new pc", 3}, {Side::kDrive, "n.txt", "old", 0}},
       {"100"},
       {"1 C:\\Data"},
       {"n.txt=new pc"},
       {"n.txt=new pc"}},
      {"drive newer by 3 s",
       {{Side::kPc, "n.txt", "old", 0}, {Side::kDrive, "n.txt", "new dr", 3}},
       {"100"},
       {"2 E:\\KorSync\\Data"},
       {"n.txt=new dr"},
       {"n.txt=new dr"}},
      {"PC newer by 1 s",
       {{Side::kPc, "n.txt", "pc", 1}, {Side::kDrive, "n.txt", "drive", 0}},
       {"100"},
       {},
       {"n.txt=pc"},
       {"n.txt=drive"}},
      {"drive newer by 1 s",
       {{Side::kPc, "n.txt", "pc", 0}, {Side::kDrive, "n.txt", "drive", 1}},
       {"100"},
       {},
       {"n.txt=pc"},
       {"n.txt=drive"}},
      {"PC newer by exactly 2 s",
       {{Side::kPc, "n.txt", "pc", 2}, {Side::kDrive, "n.txt", "drive", 0}},
       {"100"},
       {},
       {"n.txt=pc"},
       {"n.txt=drive"}},
      {"drive newer by exactly 2 s",
       {{Side::kPc, "n.txt", "pc", 0}, {Side::kDrive, "n.txt", "drive", 2}},
       {"100"},
       {},
       {"n.txt=pc"},
       {"n.txt=drive"}},
      {"a hidden PC file loses its drive copy",
       {{Side::kPc, "h.txt", "secret", 0, true},
        {Side::kDrive, "h.txt", "copy", 0}},
       {"100"},
       {},
       {"h.txt=secret"},
       {}},
      // The drive folder is not scanned (nothing comes into the hidden
      // folder); the PC side removes the copy of what the user has hidden.
      {"a drive folder whose PC folder is hidden",
       {{Side::kPc, "Private", kFolder, 0, true},
        {Side::kPc, "Private/mine.txt", "mine", 0},
        {Side::kDrive, "Private/theirs.txt", "theirs", 0}},
       {"100"},
       {},
       {"Private=/", "Private/mine.txt=mine"},
       {}},
      {"a hidden drive folder without a PC folder",
       {{Side::kDrive, "Secret", kFolder, 0, true},
        {Side::kDrive, "Secret/x.txt", "x", 0}},
       {"100"},
       {},
       {},
       {"Secret=/", "Secret/x.txt=x"}},
      // The drive file could take either name; neither is copied, the
      // drive is left as it is.
      {"two PC names that differ only in letter case",
       {{Side::kPc, "report.doc", "lower", 5},
        {Side::kPc, "Report.doc", "upper", 5},
        {Side::kDrive, "report.doc", "drive", 0}},
       {"100", "100"},
       {},
       {"report.doc=lower", "Report.doc=upper"},
       {"report.doc=drive"}},
      // E:\KorSync\Data\ddd...\fff... is 259 characters, \ggg... 260.
      {"a missing drive target of 260 characters",
       {{Side::kPc, d200 + "/" + f259, "259", 0},
        {Side::kPc, d200 + "/" + f260, "260", 0}},
       {"100"},
       {"4 C:\\Data\\" + d200},
       {d200 + "=/", d200 + "/" + f259 + "=259", d200 + "/" + f260 + "=260"},
       {d200 + "=/", d200 + "/" + f259 + "=259"}},
      // The drive side is scanned first: its question comes first, and
      // "yes to all" stands for the PC side's missing files too.
      {"150 to the first question about a missing file",
       {{Side::kDrive, "d.txt", "drive", 0},
        {Side::kPc, "p.txt", "pc", 0},
        {Side::kPc, "q.txt", "pc too", 0}},
       {"150"},
       {"3 E:\\KorSync\\Data"},
       {"d.txt=drive", "p.txt=pc", "q.txt=pc too"},
       {"d.txt=drive", "p.txt=pc", "q.txt=pc too"}},
      {"550 to the first question about a newer file",
       {{Side::kDrive, "n1.txt", "newer drive", 3},
        {Side::kPc, "n1.txt", "old pc", 0},
        {Side::kPc, "n2.txt", "newer pc", 3},
        {Side::kDrive, "n2.txt", "old drive", 0}},
       {"550"},
       {"2 E:\\KorSync\\Data"},
       {"n1.txt=old pc", "n2.txt=newer pc"},
       {"n1.txt=newer drive", "n2.txt=old drive"}},
      {"a manager that writes nothing after an earlier 100",
       {{Side::kDrive, "d.txt", "drive", 0}, {Side::kPc, "p.txt", "pc", 0}},
       {"100", "none"},
       {"3 E:\\KorSync\\Data", "4 C:\\Data"},
       {"d.txt=drive", "p.txt=pc"},
       {"d.txt=drive"}},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lay(c.items);
    ASSERT_EQ(RunOnePass(c.script), 0u);
    EXPECT_EQ(Questions(), c.questions) << ManagerLog();
    EXPECT_EQ(Tree(PcData()), c.pc_after);
    EXPECT_EQ(Tree(DriveData()), c.drive_after);
    EXPECT_EQ(Current().pass_end, L"completed");
    EXPECT_EQ(Percent(), 100u);
  }
}

// "C:\" is no folder to sync: nothing of the drive's root or of the sync
// folder's top goes anywhere, and the other entries are synced.
TEST_F(KorSyncPassTest, AnEntryOfADriveRootIsSkipped) {
  Config({{kId, L"ANNSPC", L"KorSync Entries : <> <> "},
          {kId, L"ANNSPC", L"C:\\"},
          {kId, L"ANNSPC", L"C:\\Data"}});
  PutFile(root_ / "drive_c" / "top.txt", "PC root");
  PutFile(e_ / "KorSync" / "from-drive.txt", "drive top");
  PutFile(Pc("a.txt"), "data");
  ASSERT_EQ(RunOnePass({"100", "100", "100"}), 0u);
  EXPECT_EQ(Questions(), std::vector<std::string>{"4 C:\\Data"})
      << ManagerLog();
  EXPECT_FALSE(fs::exists(e_ / "KorSync" / "top.txt"));
  EXPECT_FALSE(fs::exists(root_ / "drive_c" / "from-drive.txt"));
  EXPECT_EQ(ReadFile(Drive("a.txt")), "data");
  // The pass passes over it and says why.
  const std::vector<LeftOut> ignored{
      {L"C:\\", L"a drive's root is not synced"}};
  EXPECT_EQ(Current().ignored, ignored);
}

// -------------------------------------------------------------------------
// What a user does while a question is open, and whose files are replaced.

struct ChangedTargetCase {
  std::string name;
  std::vector<Item> items;
  // Written while the question waits: on this side, this file.
  Side side;
  std::string path;
  bool to_pc;
  // A PC file saved is newer than the drive's: the PC side asks about it,
  // and hears no.
  std::vector<std::string> questions;
};

TEST_F(KorSyncPassTest, ATargetChangedWhileTheQuestionWaitsIsLeftAlone) {
  const ChangedTargetCase cases[] = {
      {"the PC file saved",
       {{Side::kPc, "doc.txt", "old", 0}, {Side::kDrive, "doc.txt", "dr", 3}},
       Side::kPc,
       "doc.txt",
       true,
       {"2 E:\\KorSync\\Data", "1 C:\\Data"}},
      {"a PC file made at a missing path",
       {{Side::kDrive, "new.txt", "drive", 0}},
       Side::kPc,
       "new.txt",
       true,
       {"3 E:\\KorSync\\Data", "1 C:\\Data"}},
      {"the drive file saved",
       {{Side::kPc, "doc.txt", "pc", 3}, {Side::kDrive, "doc.txt", "old", 0}},
       Side::kDrive,
       "doc.txt",
       false,
       {"1 C:\\Data"}},
      {"a drive file made at a missing path",
       {{Side::kPc, "new.txt", "pc", 0}},
       Side::kDrive,
       "new.txt",
       false,
       {"4 C:\\Data"}},
  };
  for (const ChangedTargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lay(c.items);
    const fs::path target = c.side == Side::kPc ? Pc(c.path) : Drive(c.path);
    ASSERT_EQ(
        RunOnePass(
            {"100 run printf 'saved by the user' > " + Quoted(target), "500"}),
        0u);
    EXPECT_EQ(Questions(), c.questions) << ManagerLog();
    EXPECT_EQ(ReadFile(target), "saved by the user");
    const RunStatus status = Current();
    const DirectionCounts& counts = c.to_pc ? status.to_pc : status.to_drive;
    EXPECT_EQ(counts.planned, 1u);
    EXPECT_EQ(counts.changed, 1u);
    EXPECT_EQ(counts.done, 0u);
    EXPECT_EQ(status.pass_end, L"completed");
  }
}

// Running as root, a drive copy that replaces a user's document leaves the
// old version in that user's trash, and the new file is still the user's.
TEST_F(KorSyncPassTest, AReplacedPcFileGoesToItsOwnersTrash) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to a user";
  const fs::path doc = Pc("doc.txt");
  PutFile(doc, "ann's draft");
  SetTime(doc, 0);
  ASSERT_EQ(::chown(doc.c_str(), kAnnUid, kAnnUid), 0);
  ASSERT_EQ(::chmod(doc.c_str(), 0640), 0);
  PutFile(Drive("doc.txt"), "from the drive");
  SetTime(Drive("doc.txt"), 3);

  ASSERT_EQ(RunOnePass({"100"}), 0u);
  EXPECT_EQ(Current().to_pc.done, 1u);
  EXPECT_EQ(ReadFile(doc), "from the drive");
  struct stat now {};
  ASSERT_EQ(::stat(doc.c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, kAnnUid);
  EXPECT_EQ(now.st_gid, kAnnUid);
  EXPECT_EQ(now.st_mode & 07777, 0640u);

  const fs::path trash = root_ / "home" / "ann" / ".local/share/Trash";
  EXPECT_EQ(ReadFile(trash / "files" / "doc.txt"), "ann's draft");
  struct stat kept {};
  ASSERT_EQ(::stat((trash / "files" / "doc.txt").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_uid, kAnnUid);
  const std::string info = ReadFile(trash / "info" / "doc.txt.trashinfo");
  EXPECT_NE(
      info.find("Path=" + fs::canonical(PcData()).string() + "/doc.txt\n"),
      std::string::npos)
      << info;
  // Nothing of it reached root's trash.
  EXPECT_FALSE(fs::exists(root_ / "home" / "root" / ".local/share/Trash" /
                          "files" / "doc.txt"));
}

// Makes a folder immutable for as long as it lives: not even root can
// make a file in it.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const fs::path& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~ImmutableFolder() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool set() const { return set_; }

 private:
  int fd_ = -1;
  bool set_ = false;
};

struct ReadOnlyCase {
  std::string name;
  mode_t mode;
  bool copy_fails;
};

// A read-only PC file is replaced and stays read-only; a copy that fails
// leaves the file as it was, writable or not.
TEST_F(KorSyncPassTest, ReadOnlyIsKeptWhereItWasAndNowhereElse) {
  const ReadOnlyCase cases[] = {
      {"a read-only target replaced", 0444, false},
      {"a failed copy over a writable target", 0644, true},
      {"a failed copy over a read-only target", 0444, true},
  };
  for (const ReadOnlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lay({{Side::kPc, "doc.txt", "old", 0},
         {Side::kDrive, "doc.txt", "new", 3}});
    ASSERT_EQ(::chmod(Pc("doc.txt").c_str(), c.mode), 0);
    std::optional<ImmutableFolder> locked;
    if (c.copy_fails) {
      locked.emplace(PcData());
      if (!locked->set()) {
        GTEST_SKIP() << "the file system cannot make a folder immutable";
      }
    }
    ASSERT_EQ(RunOnePass({"100"}), 0u);
    locked.reset();
    EXPECT_EQ(Questions(), std::vector<std::string>{"2 E:\\KorSync\\Data"});
    EXPECT_EQ(ReadFile(Pc("doc.txt")), c.copy_fails ? "old" : "new");
    struct stat now {};
    ASSERT_EQ(::stat(Pc("doc.txt").c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, c.mode);
    const RunStatus status = Current();
    EXPECT_EQ(status.to_pc.failed, c.copy_fails ? 1u : 0u);
    EXPECT_EQ(status.to_pc.done, c.copy_fails ? 0u : 1u);
    // No temporary is left beside it.
    EXPECT_EQ(Tree(PcData()).size(), 1u);
  }
}

// A pipe and a link to a folder elsewhere in a PC folder, and a pipe on the
// drive, take no part: no question, nothing copied through them or into
// them, no hang on a pipe.
TEST_F(KorSyncPassTest, PipesAndLinksTakeNoPart) {
  PutFile(Outside() / "secret.txt", "elsewhere");
  ASSERT_EQ(::mkfifo(Pc("pipe").c_str(), 0644), 0);
  fs::create_directory_symlink(Outside(), Pc("outside"));
  PutFile(Pc("plain.txt"), "plain");
  // What the drive holds under the same names goes nowhere.
  PutFile(Drive("outside/planted.txt"), "planted");
  PutFile(Drive("pipe"), "a file on the drive");
  // Nor does a pipe on the drive.
  ASSERT_EQ(::mkfifo(Drive("drive-pipe").c_str(), 0644), 0);

  ASSERT_EQ(RunOnePass({"100"}), 0u);
  EXPECT_EQ(Questions(), std::vector<std::string>{"4 C:\\Data"})
      << ManagerLog();
  EXPECT_EQ(Current().pass_end, L"completed");
  EXPECT_EQ(Tree(DriveData()),
            (std::set<std::string>{
                "drive-pipe=/", "outside=/", "outside/planted.txt=planted",
                "pipe=a file on the drive", "plain.txt=plain"}));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Drive("drive-pipe"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Pc("drive-pipe"))));
  EXPECT_EQ(Tree(Outside()), std::set<std::string>{"secret.txt=elsewhere"});
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Pc("pipe"))));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Pc("outside"))));
}

struct SwapCase {
  std::string name;
  std::vector<Item> items;
};

// While a question about a folder is open, the user swaps that folder for
// a link to a folder outside the tree: nothing is written there, and
// nothing read from there reaches the drive.
TEST_F(KorSyncPassTest, AFolderSwappedForALinkDuringAQuestionIsNotFollowed) {
  const SwapCase cases[] = {
      {"a copy onto the PC",
       {{Side::kPc, "sub/keep.txt", "keep", 0},
        {Side::kDrive, "sub/keep.txt", "keep", 0},
        {Side::kDrive, "sub/new.txt", "from the drive", 0}}},
      {"a copy onto the drive", {{Side::kPc, "sub/a.txt", "mine", 0}}},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lay(c.items);
    fs::remove_all(Outside());
    PutFile(Outside() / "a.txt", "secret");
    const std::set<std::string> outside = Tree(Outside());
    const std::set<std::string> drive = Tree(DriveData());
    const std::string swap = "mv " + Quoted(Pc("sub")) + " " +
                             Quoted(Pc("sub.moved")) + " && ln -s " +
                             Quoted(Outside()) + " " + Quoted(Pc("sub"));
    ASSERT_EQ(RunOnePass({"100 run " + swap, "500", "500"}), 0u);
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(Pc("sub")))) << ManagerLog();
    EXPECT_EQ(Tree(Outside()), outside);
    EXPECT_EQ(Tree(DriveData()), drive);
    EXPECT_EQ(Current().to_pc.done + Current().to_drive.done, 0u);
  }
}

// -------------------------------------------------------------------------
// Kills, stops and pulled drives during large copies.

constexpr uint64_t kBigSize = uint64_t{256} << 20;
constexpr size_t kChunk = size_t{1} << 20;

// A 256 MiB file: one MiB of bytes drawn from `seed`, each copy of it
// marked with its place, so that no two MiB are alike.
void WriteBig(const fs::path& path, uint64_t seed) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> words(kChunk / sizeof(uint64_t));
  std::mt19937_64 bits(seed);
  for (uint64_t& word : words) word = bits();
  for (uint64_t done = 0; done < kBigSize; done += kChunk) {
    words[0] = done;
    out.write(reinterpret_cast<const char*>(words.data()), kChunk);
  }
  ASSERT_TRUE(out.good()) << path;
}

// Marks a new version of a big file at its start, middle and end, in place,
// and gives it a time `version` * 10 s after the base time.
void StampBig(const fs::path& path, uint64_t version) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  for (uint64_t at : {uint64_t{0}, kBigSize / 2, kBigSize - sizeof version}) {
    ASSERT_EQ(::pwrite(fd, &version, sizeof version, static_cast<off_t>(at)),
              static_cast<ssize_t>(sizeof version));
  }
  ::close(fd);
  SetTime(path, static_cast<int>(version * 10));
}

// A digest of the whole file (0 when it cannot be read): two files of one
// digest hold the same bytes, as far as these tests go. The library's hash
// of each MiB keeps it quick in unoptimised builds too.
uint64_t DigestOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  std::string chunk(kChunk, '\0');
  uint64_t digest = 0;
  uint64_t size = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(kChunk));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    size += got;
    digest =
        digest * 1099511628211ull ^
        std::hash<std::string_view>{}(std::string_view(chunk).substr(0, got));
  }
  return digest ^ size;
}

// The names below `folder`, without reading a file.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    names.insert(fs::relative(it->path(), folder).string());
  }
  return names;
}

// kill -9 at random moments of copies of a 256 MiB file in either
// direction: every target is the old file or the whole new one, no
// temporary reaches the other side, and the next start clears the staging
// folder.
TEST_F(KorSyncPassTest, AKillDuringLargeCopiesLeavesOldOrWholeNewFiles) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const fs::path pc = Pc("big.bin");
  const fs::path drive = Drive("big.bin");
  uint64_t version = 1;
  WriteBig(pc, 42);
  StampBig(pc, version);

  // One copy runs to its end; how long its copying lasts, from the run
  // status saying so to its saying something else.
  auto copy_through = [&](const std::string& answer) {
    PrepareOnePass({answer});
    Process* sync = StartSync();
    EXPECT_TRUE(WaitForState(RunState::kCopying, sync->Id()));
    const auto start = steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return Current().state != RunState::kCopying; },
                          60000));
    const auto lasted = steady_clock::now() - start;
    EXPECT_TRUE(Ended(*sync, 60000));
    return std::chrono::duration_cast<milliseconds>(lasted).count();
  };
  int64_t lasts[2] = {0, 0};  // onto the drive, onto the PC
  lasts[0] = copy_through("100");
  ASSERT_EQ(DigestOf(drive), DigestOf(pc));
  StampBig(drive, ++version);
  lasts[1] = copy_through("100");
  ASSERT_EQ(DigestOf(pc), DigestOf(drive));
  uint64_t digest[2] = {DigestOf(pc), DigestOf(drive)};  // PC, drive

  constexpr int kKills = 10;
  for (int round = 0; round < kKills; ++round) {
    const bool to_pc = round % 2 == 1;
    SCOPED_TRACE(std::string("round ") + std::to_string(round) +
                 (to_pc ? ", onto the PC" : ", onto the drive"));
    const fs::path& source = to_pc ? drive : pc;
    const fs::path& target = to_pc ? pc : drive;
    uint64_t& old_digest = digest[to_pc ? 0 : 1];
    StampBig(source, ++version);
    const uint64_t new_digest = DigestOf(source);
    digest[to_pc ? 1 : 0] = new_digest;
    ASSERT_NE(new_digest, old_digest) << "the versions cannot be told apart";

    PrepareOnePass({"100"});
    Process* sync = StartSync();
    ASSERT_TRUE(WaitUntil(
        [&] {
          const RunStatus status = Current();
          return (status.pid == sync->Id() &&
                  status.state == RunState::kCopying) ||
                 !StillRuns(*sync);
        },
        kWaitMs));
    const int64_t lasted = lasts[to_pc ? 1 : 0];
    std::this_thread::sleep_for(milliseconds(
        std::uniform_int_distribution<int64_t>(0, lasted)(random)));
    ::kill(static_cast<pid_t>(sync->Id()), SIGKILL);
    uint32_t code = 0;
    ASSERT_EQ(sync->Wait(kWaitMs, &code), kErrorSuccess);

    const uint64_t now = DigestOf(target);
    EXPECT_TRUE(now == old_digest || now == new_digest)
        << target << " is neither the old file nor the whole new one";
    old_digest = now;
    // Only the file itself is on the drive's side of the sync.
    EXPECT_EQ(Names(DriveData()), std::set<std::string>{"big.bin"});
    for (const fs::path& left : Temporaries(PcData())) {
      EXPECT_EQ(left.parent_path(), PcData()) << left;
    }

    // What the kill left in the staging folder, the next start clears,
    // whatever it then does.
    if (Names(Staging()) != std::set<std::string>{".colstatus"}) {
      Registry(L"E", kId, 1);
      Status(L"0");
      ASSERT_EQ(Run("KorSync", {}), 0u);
      EXPECT_EQ(Names(Staging()), std::set<std::string>{".colstatus"});
    }
  }

  // A copy into the PC folder clears what the killed copies left there,
  // and none of it ever went to the drive.
  StampBig(drive, ++version);
  copy_through("100");
  EXPECT_EQ(DigestOf(pc), DigestOf(drive));
  EXPECT_TRUE(Temporaries(PcData()).empty());
  EXPECT_TRUE(Temporaries(DriveData()).empty());
}

// "KorSyncState" 0 while a large copy onto the drive is half-written: the
// copy stops, the drive file is the old one, whole, and the progress stays
// below 100.
TEST_F(KorSyncPassTest, KorSyncStateZeroDuringALargeCopyLeavesTheOldFile) {
  const fs::path pc = Pc("big.bin");
  const fs::path drive = Drive("big.bin");
  WriteBig(drive, 7);
  StampBig(drive, 1);
  const uint64_t old_digest = DigestOf(drive);
  WriteBig(pc, 8);
  uint64_t version = 1;

  // The copy must be held half-way: a try that comes too late (the copy
  // done before it is held) is run to its end and made again.
  bool held_half_way = false;
  for (int attempt = 0; attempt < 5 && !held_half_way; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    StampBig(pc, ++version);
    if (attempt > 0) {
      // The last try replaced it: the drive gets the old file back.
      WriteBig(drive, 7);
      StampBig(drive, 1);
    }
    PrepareOnePass({"100"});
    Process* sync = StartSync();
    const pid_t pid = static_cast<pid_t>(sync->Id());
    // Half-written: a temporary in the staging folder, not yet whole.
    auto half_written = [&] {
      for (const fs::path& temporary : Temporaries(Staging())) {
        std::error_code error;
        const uintmax_t size = fs::file_size(temporary, error);
        if (!error && size > 0 && size < kBigSize) return true;
      }
      return false;
    };
    const auto end = steady_clock::now() + milliseconds(kWaitMs);
    while (!half_written() && StillRuns(*sync) && steady_clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    HeldThread pass(pid);
    const bool held = StillRuns(*sync) && pass.Hold();
    const int why = errno;
    if (!held) {
      pass.Release();
      if (StillRuns(*sync) && why == EPERM) {
        GTEST_SKIP() << "no right to hold a thread of another process";
      }
      EXPECT_TRUE(Ended(*sync));
      continue;
    }
    if (!half_written() || DigestOf(drive) != old_digest) {
      pass.Release();
      EXPECT_TRUE(Ended(*sync));
      continue;
    }
    held_half_way = true;
    ASSERT_EQ(Run("korreg",
                  {L"add", L"HKLM\\SOFTWARE\\Korvex\\KorSync", L"/v",
                   L"KorSyncState", L"/t", L"REG_DWORD", L"/d", L"0", L"/f"}),
              0u);
    // The run monitor, on its own thread, has seen it.
    EXPECT_TRUE(WaitForState(RunState::kStopping, sync->Id()))
        << ReadFile(root_ / "run" / "KorSync.status");
    pass.Release();
    EXPECT_TRUE(Ended(*sync));
    EXPECT_EQ(Current().pass_end, L"stopped");
    EXPECT_LT(Percent(), 100u);
    EXPECT_EQ(DigestOf(drive), old_digest);
    EXPECT_TRUE(Temporaries(Staging()).empty());
  }
  EXPECT_TRUE(held_half_way) << "no try held the copy half-way";
}

struct DetachCase {
  std::string name;
  std::vector<Item> items;
  std::vector<std::string> script;
};

// The drive pulled during a pass (while the manager holds a question):
// the pass stops below 100 and the PC files are as they were.
TEST_F(KorSyncPassTest, ADriveDetachedDuringAPassStopsIt) {
  const std::string detach = "run " +
                             Quoted(fs::path(KORVEX_BIN_DIR) / "kvxsim") +
                             " detach " + EncodeUtf8(kSerial);
  const DetachCase cases[] = {
      // The next question finds the drive gone.
      {"before the next question",
       {{Side::kDrive, "d.txt", "newer drive", 3},
        {Side::kPc, "d.txt", "pc", 0},
        {Side::kPc, "p1.txt", "one", 0},
        {Side::kPc, "p2.txt", "two", 0}},
       {"100 " + detach, "100", "100"}},
      // No question follows; the copies onto the drive find it gone.
      {"before copies onto the drive",
       {{Side::kPc, "p1.txt", "one", 0}, {Side::kPc, "p2.txt", "two", 0}},
       {"150 " + detach}},
      // No question follows; the copies onto the PC find it gone.
      {"before copies onto the PC",
       {
           {Side::kDrive, "d1.txt", "one", 0},
           {Side::kDrive, "d2.txt", "two", 0},
       },
       {"150 " + detach}},
  };
  bool attached = true;
  for (const DetachCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Back from the case before.
    if (!attached) {
      ASSERT_EQ(Run("kvxsim", {L"attach", L"--serial", kSerial}), 0u);
    }
    attached = false;
    Lay(c.items);
    const std::set<std::string> pc = Tree(PcData());
    const std::set<std::string> drive = Tree(DriveData());
    ASSERT_EQ(registry_->WriteSyncNumber(kSyncnowPercentValue, 0),
              kErrorSuccess);
    ASSERT_EQ(RunOnePass(c.script), 0u);
    EXPECT_EQ(Questions().size(), 1u) << ManagerLog();
    EXPECT_EQ(Current().pass_end, L"the drive went away")
        << ReadFile(root_ / "run" / "KorSync.status");
    EXPECT_LT(Percent(), 100u);
    EXPECT_EQ(Tree(PcData()), pc);
    EXPECT_EQ(Tree(DriveData()), drive);
  }
}

// -------------------------------------------------------------------------
// Letter case: the drive's file systems ignore it, the PC's keep it.

struct LetterCaseCase {
  std::string name;
  std::vector<Item> items;
  std::vector<std::string> questions;
  std::set<std::string> pc_after;
  std::set<std::string> drive_after;
};

// A drive name that differs from the PC's only in letter case is its
// counterpart: a copy goes into it, never beside it, and the drive name
// takes the PC's spelling.
TEST_F(KorSyncPassTest, ACounterpartSpelledInAnotherCaseIsTheSameFile) {
  const LetterCaseCase cases[] = {
      {"the PC file newer",
       {{Side::kPc, "report.txt", "pc", 3},
        {Side::kDrive, "Report.TXT", "drive", 0}},
       {"1 C:\\Data"},
       {"report.txt=pc"},
       {"report.txt=pc"}},
      {"the drive file newer",
       {{Side::kPc, "report.txt", "pc", 0},
        {Side::kDrive, "Report.TXT", "drive", 3}},
       {"2 E:\\KorSync\\Data"},
       {"report.txt=drive"},
       {"report.txt=drive"}},
      {"the same time",
       {{Side::kPc, "report.txt", "pc", 0},
        {Side::kDrive, "Report.TXT", "drive", 0}},
       {},
       {"report.txt=pc"},
       {"report.txt=drive"}},
      {"a folder",
       {{Side::kPc, "Photos/a.jpg", "pc", 3},
        {Side::kDrive, "PHOTOS/a.jpg", "drive", 0}},
       {"1 C:\\Data\\Photos"},
       {"Photos=/", "Photos/a.jpg=pc"},
       {"Photos=/", "Photos/a.jpg=pc"}},
  };
  for (const LetterCaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lay(c.items);
    ASSERT_EQ(RunOnePass({"100"}), 0u);
    EXPECT_EQ(Questions(), c.questions) << ManagerLog();
    EXPECT_EQ(Tree(PcData()), c.pc_after);
    EXPECT_EQ(Tree(DriveData()), c.drive_after);
  }
}

}  // namespace
}  // namespace korvex::sync_process_test
