/*
 * Runs kvxsim command lines through the parser and RunKvxsimCommand against an in-memory store and
 * host callbacks, then checks the output, the error text and the stored drives. MemoryDrives
 * commits a change only when it returns success and refuses every change while problems are set.
 * The fixture's console and file callbacks read and write its own members, so each test can set a
 * file or an error before a run and check the result after it.
 */
#include "tools/kvxsim_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "shared/dev_info_fields.h"
#include "shared/usage_record.h"

namespace korvex {
namespace {

// The drives in memory, changed as the real store changes them.
class MemoryDrives : public SimulatedDrives {
 public:
  // Loads give the problems only when asked for them.
  Win32Error Load(std::vector<SimulatedDrive>* drives,
                  std::vector<std::string>* problems) override {
    *drives = drives_;
    if (problems != nullptr) *problems = problems_;
    return kErrorSuccess;
  }
  // The change works on a copy that replaces the drives only on success, so a refused or cancelled
  // change leaves them as they were.
  Win32Error Update(const Change& change) override {
    if (!problems_.empty()) return kErrorInvalidData;
    std::vector<SimulatedDrive> copy = drives_;
    if (Win32Error error = change(copy)) return error;
    drives_ = copy;
    return kErrorSuccess;
  }

  std::vector<SimulatedDrive> drives_;
  std::vector<std::string> problems_;
};

class KvxsimCommandsTest : public ::testing::Test {
 protected:
  // Runs a command line; returns the exit status.
  int Run(const std::vector<std::string>& args) {
    out_.clear();
    err_.clear();
    KvxsimCommand command;
    std::string error;
    if (!ParseKvxsimCommand(args, &command, &error)) {
      ADD_FAILURE() << error;
      return kKvxsimUsage;
    }
    // Fields in declaration order: drives, namespace letters (C and Z taken), no device nodes, no
    // settings store, the console setter and getter, and file reading and writing.
    KvxsimHost host{
        &drives_,
        [] {
          return std::set<wchar_t>{L'C', L'Z'};
        },
        nullptr,
        nullptr,
        [this](uint32_t session) {
          // A failing console keeps its old session.
          if (console_error_ == kErrorSuccess) console_ = session;
          return console_error_;
        },
        [this](uint32_t* session) {
          *session = console_;
          return console_error_;
        },
        [this](const std::string& path, size_t limit, std::string* bytes) {
          auto it = files_.find(path);
          if (it == files_.end()) return kErrorFileNotFound;
          *bytes = it->second;
          // A file larger than the limit is still copied, but reported as invalid data.
          return bytes->size() > limit ? kErrorInvalidData : kErrorSuccess;
        },
        [this](const std::string& path, const std::string& bytes) {
          files_[path] = bytes;
          return kErrorSuccess;
        }};
    return RunKvxsimCommand(command, host, &out_, &err_);
  }

  const SimulatedDrive& Drive(size_t index) { return drives_.drives_[index]; }

  MemoryDrives drives_;
  uint32_t console_ = 0;
  Win32Error console_error_ = kErrorSuccess;
  std::map<std::string, std::string> files_;  // host files by path
  std::string out_;
  std::string err_;
};

TEST_F(KvxsimCommandsTest, AttachDetachAndSet) {
  ASSERT_EQ(Run({"attach", "--serial", "KX1", "--product", "Tapstone III",
                 "--volume", "E:NTFS", "--flag", "poll"}),
            kKvxsimOk)
      << err_;
  EXPECT_EQ(out_, "attached KX1 (E:)\n");
  ASSERT_EQ(drives_.drives_.size(), 1u);
  EXPECT_TRUE(Drive(0).attached);
  EXPECT_EQ(Drive(0).revision, L"1.00");
  EXPECT_EQ(Drive(0).capacity_gb, 500);
  EXPECT_EQ(Drive(0).interface_count, 1u);
  EXPECT_TRUE(Drive(0).flags.poll);
  EXPECT_EQ(Drive(0).attach_order, 1u);

  ASSERT_EQ(Run({"set", "KX1", "--flag", "poll=0", "--flag", "locked"}),
            kKvxsimOk);
  EXPECT_EQ(out_, "KX1: poll=0 locked=1\n");
  EXPECT_FALSE(Drive(0).flags.poll);
  EXPECT_TRUE(Drive(0).flags.locked);

  ASSERT_EQ(Run({"detach", "KX1"}), kKvxsimOk);
  EXPECT_FALSE(Drive(0).attached);

  // Attached again: what is not given is kept, and it goes to the end.
  ASSERT_EQ(Run({"attach", "--serial", "KX2", "--product", "Tapstone+"}),
            kKvxsimOk);
  // Attaching KX1 again keeps its product, volume and locked flag, changes only the capacity, and
  // puts it after KX2 in attach order.
  ASSERT_EQ(Run({"attach", "--serial", "KX1", "--capacity", "250"}), kKvxsimOk)
      << err_;
  EXPECT_EQ(Drive(0).product, L"Tapstone III");
  EXPECT_EQ(Drive(0).volumes.size(), 1u);
  EXPECT_TRUE(Drive(0).flags.locked);
  EXPECT_EQ(Drive(0).capacity_gb, 250);
  EXPECT_GT(Drive(0).attach_order, Drive(1).attach_order);

  ASSERT_EQ(Run({"list"}), kKvxsimOk);
  EXPECT_EQ(out_,
            "KX1\tattached\tTapstone III\t1.00\t250\t1\tE:NTFS\tlocked\n"
            "KX2\tattached\tTapstone+\t1.00\t500\t1\t-\t-\n");
}

TEST_F(KvxsimCommandsTest, RefusalsChangeNothing) {
  ASSERT_EQ(Run({"attach", "--serial", "KX1", "--product", "P", "--volume",
                 "E:NTFS", "--volume", "F:FAT32"}),
            kKvxsimOk);
  ASSERT_EQ(Run({"attach", "--serial", "OFF", "--product", "P", "--volume",
                 "G:NTFS"}),
            kKvxsimOk);
  ASSERT_EQ(Run({"detach", "OFF"}), kKvxsimOk);
  // Each refused case below must leave the drives exactly equal to this snapshot, with nothing on
  // out_.
  const std::vector<SimulatedDrive> before = drives_.drives_;

  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"attach", "--serial", "KX2", "--product", "P", "--volume", "F:NTFS"},
       "kvxsim: letter F: is already taken by drive KX1\n"},
      {{"attach", "--serial", "KX2", "--product", "P", "--volume", "c:NTFS"},
       "kvxsim: letter C: is already taken in the namespace"},
      {{"attach", "--serial", "KX2"},
       "kvxsim: drive KX2 is new: --product is needed\n"},
      {{"attach", "--serial", "KX1"},
       "kvxsim: drive KX1 is attached already\n"},
      {{"detach", "NONE"},
       "kvxsim: no drive with serial number NONE is known\n"},
      {{"detach", "OFF"}, "kvxsim: drive OFF is not attached\n"},
      {{"set", "NONE", "--flag", "poll"},
       "kvxsim: no drive with serial number NONE is known\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), kKvxsimRefused) << c.args[0];
    EXPECT_TRUE(err_.starts_with(c.error)) << err_;
    EXPECT_TRUE(out_.empty());
    EXPECT_EQ(drives_.drives_, before);
  }
  // A detached drive's letter is free for another drive.
  EXPECT_EQ(Run({"attach", "--serial", "KX3", "--product", "P", "--volume",
                 "G:NTFS"}),
            kKvxsimOk);
}

TEST_F(KvxsimCommandsTest, UnreadableStateIsReported) {
  drives_.problems_ = {"BAD/drive.state: line 1: empty file"};
  // The attach is refused before the change runs, and the stored problem is listed after the
  // refusal.
  EXPECT_EQ(Run({"attach", "--serial", "KX1", "--product", "P"}),
            kKvxsimRefused);
  EXPECT_EQ(err_,
            "kvxsim: nothing changed while a drive's state cannot be read\n"
            "kvxsim: unreadable drive state: BAD/drive.state: line 1: empty "
            "file\n");
  EXPECT_EQ(Run({"list"}), kKvxsimRefused);
  EXPECT_NE(err_.find("BAD/drive.state"), std::string::npos);
}

TEST_F(KvxsimCommandsTest, ConsoleGivesAndTellsTheConsoleSession) {
  const struct {
    std::vector<std::string> args;
    const char* out;
    uint32_t console;
  } kCases[] = {
      {{"console"}, "0\n", 0},
      {{"console", "7"}, "session 7 has the console\n", 7},
      {{"console"}, "7\n", 7},
      {{"console", "0"}, "no session has the console\n", 0},
  };
  // The cases run in order and share console_, so the third reads the 7 set by the second.
  for (const auto& test : kCases) {
    ASSERT_EQ(Run(test.args), kKvxsimOk) << err_;
    EXPECT_EQ(out_, test.out);
    EXPECT_EQ(console_, test.console);
  }
  // With the console failing, setting and reading are each refused with the system's text and
  // nothing on out_.
  console_error_ = kErrorAccessDenied;
  EXPECT_EQ(Run({"console", "3"}), kKvxsimRefused);
  EXPECT_EQ(
      err_,
      "kvxsim: cannot give the console away: Access is denied. (error 5)\n");
  EXPECT_EQ(Run({"console"}), kKvxsimRefused);
  EXPECT_EQ(
      err_,
      "kvxsim: cannot read which session has the console: Access is denied. "
      "(error 5)\n");
  EXPECT_TRUE(out_.empty());
}

TEST_F(KvxsimCommandsTest, HelpNamesEveryCommandAndFlag) {
  ASSERT_EQ(Run({"--help"}), kKvxsimOk);
  for (const char* word :
       {"attach", "detach", "set", "list", "console", "run/users", "--volume",
        "--interfaces", "unlock-blocked", "own-backup"}) {
    EXPECT_NE(out_.find(word), std::string::npos) << word;
  }
}

TEST_F(KvxsimCommandsTest, UsageRecordShownDumpedAndLoaded) {
  ASSERT_EQ(
      Run({"attach", "--serial", "KX1", "--product", "Tapstone III", "--flag",
           "usage", "--no-security-device", "--fail", "usage-read"}),
      kKvxsimOk);
  EXPECT_FALSE(Drive(0).security_device);
  EXPECT_TRUE(Drive(0).fail_usage_read);
  // `--fail none` clears the usage-read failure, and `--no-security-device=0` gives the security
  // device back.
  ASSERT_EQ(Run({"set", "KX1", "--fail", "none", "--no-security-device=0"}),
            kKvxsimOk);
  EXPECT_TRUE(Drive(0).security_device);
  EXPECT_FALSE(Drive(0).fail_usage_read);

  // A file of any other size is refused and changes nothing.
  files_["/short"] = std::string(511, 'x');
  EXPECT_EQ(Run({"usage", "KX1", "--load", "/short"}), kKvxsimRefused);
  EXPECT_EQ(err_,
            "kvxsim: /short holds 511 bytes, a usage record 512: nothing "
            "changed\n");
  EXPECT_TRUE(Drive(0).blocks.empty());

  // A sealed record with a few fields set; the expected lines below show each field decoded and
  // both checksums valid.
  UsageRecord record = FreshUsageRecord();
  record.interfaces = kUsageUsb;
  record.systems = kUsageWindowsXp;
  record.hddTemp = 41;
  record.capacity = 465.75;
  SetFieldText(record.spXP, L"Service Pack 2");
  SetFieldText(record.model, L"Tapstone III");
  SealUsageRecord(&record);
  std::string bytes(sizeof record, '\0');
  std::memcpy(bytes.data(), &record, sizeof record);
  files_["/good"] = bytes;
  ASSERT_EQ(Run({"usage", "KX1", "--load", "/good"}), kKvxsimOk) << err_;
  ASSERT_EQ(Run({"usage", "KX1"}), kKvxsimOk) << err_;
  EXPECT_EQ(out_,
            "drive\tKX1\n"
            "signature\tKVXuse#1\n"
            "version\t1.0\n"
            "model\tTapstone III\n"
            "revision\t\n"
            "serial number\t\n"
            "capacity GB\t465.75\n"
            "interfaces\t0x04 USB\n"
            "systems\t0x08 XP\n"
            "service pack 2000\t\n"
            "service pack XP\tService Pack 2\n"
            "service pack 2003\t\n"
            "temperature\t41\n"
            "checksum A\t" +
                std::to_string(record.checksum_A) + " valid\n" +
                "checksum B\t" + std::to_string(record.checksum_B) +
                " valid\n");
  // The dump writes the stored bytes unchanged.
  ASSERT_EQ(Run({"usage", "KX1", "--dump", "/copy"}), kKvxsimOk);
  EXPECT_EQ(files_["/copy"], bytes);

  // Changing one bit in the sealed record makes a checksum show as wrong.
  bytes[510] ^= 1;
  EXPECT_NE(DescribeUsageRecord(bytes).find("wrong"), std::string::npos);
  // An unknown serial is refused.
  EXPECT_EQ(Run({"usage", "KX9"}), kKvxsimRefused);
}

}  // namespace
}  // namespace korvex
