#include "tools/kvxsim_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

// The drives in memory, changed as the real store changes them.
class MemoryDrives : public SimulatedDrives {
 public:
  Win32Error Load(std::vector<SimulatedDrive>* drives,
                  std::vector<std::string>* problems) override {
    *drives = drives_;
    if (problems != nullptr) *problems = problems_;
    return kErrorSuccess;
  }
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
    KvxsimHost host{&drives_,
                    [] {
                      return std::set<wchar_t>{L'C', L'Z'};
                    },
                    nullptr,
                    nullptr,
                    [this](uint32_t session) {
                      if (console_error_ == kErrorSuccess) console_ = session;
                      return console_error_;
                    },
                    [this](uint32_t* session) {
                      *session = console_;
                      return console_error_;
                    }};
    return RunKvxsimCommand(command, host, &out_, &err_);
  }

  const SimulatedDrive& Drive(size_t index) { return drives_.drives_[index]; }

  MemoryDrives drives_;
  uint32_t console_ = 0;
  Win32Error console_error_ = kErrorSuccess;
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
  for (const auto& test : kCases) {
    ASSERT_EQ(Run(test.args), kKvxsimOk) << err_;
    EXPECT_EQ(out_, test.out);
    EXPECT_EQ(console_, test.console);
  }
  console_error_ = kErrorAccessDenied;
  EXPECT_EQ(Run({"console", "3"}), kKvxsimRefused);
  EXPECT_EQ(err_, "kvxsim: cannot give the console away (error 5)\n");
  EXPECT_EQ(Run({"console"}), kKvxsimRefused);
  EXPECT_EQ(err_,
            "kvxsim: cannot read which session has the console (error 5)\n");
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

}  // namespace
}  // namespace korvex
