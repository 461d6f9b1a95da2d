// korreg as a program: what one process writes, the next one reads, with
// the output that a script sees.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace korvex {
namespace {

// Wraps text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so the shell passes it as one unchanged argument: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

class KorregProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-korreg-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Set before any popen, so every korreg started by the test inherits it; one test later points
    // it at a second directory.
    setenv("KORVEX_ROOT", pattern, 1);
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    unsetenv("KORVEX_ROOT");
  }

  // Runs korreg in its own process; returns its exit code and keeps what it
  // wrote to standard output (or, with `errors`, to standard error).
  int Korreg(const std::vector<std::string>& arguments, bool errors = false) {
    std::string command = ShellQuote(std::string(KORVEX_BIN_DIR) + "/korreg");
    for (const std::string& a : arguments) command += " " + ShellQuote(a);
    // Order matters: "2>&1 >/dev/null" first points stderr at the pipe and then sends stdout away,
    // so only stderr is captured; otherwise stderr is discarded and stdout is read.
    command += errors ? " 2>&1 >/dev/null" : " 2>/dev/null";
    output_.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t n;
    // The pipe is read to its end before pclose, so a child writing more than the pipe holds is
    // not left blocked.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      output_.append(buffer, n);
    }
    int status = pclose(pipe);
    // Only a normal exit gives its status; a death by signal, like a failed popen, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path root_;
  std::string output_;
};

// Each type is written by one korreg process and queried by another; the expected line is name,
// type and data, each preceded by four blanks, with a DWORD shown in hex (42 as 0x2a), binary in
// uppercase and the empty name as (Default).
TEST_F(KorregProcessTest, EveryTypeWrittenByOneProcessReadsBackInAnother) {
  const std::string key = "HKLM\\SOFTWARE\\Korvex\\Types";
  struct Case {
    const char* name;
    const char* type;
    const char* data;
    const char* line;
  } cases[] = {
      {"Text", "REG_SZ", "Hello w\xc3\xb6rld",
       "    Text    REG_SZ    Hello w\xc3\xb6rld"},
      {"Expand", "REG_EXPAND_SZ", "%ProgramData%\\Korvex",
       "    Expand    REG_EXPAND_SZ    %ProgramData%\\Korvex"},
      {"Multi", "REG_MULTI_SZ", "a\\0b c",
       "    Multi    REG_MULTI_SZ    a\\0b c"},
      {"Number", "REG_DWORD", "42", "    Number    REG_DWORD    0x2a"},
      {"Big", "REG_QWORD", "0x100000000",
       "    Big    REG_QWORD    0x100000000"},
      {"Bytes", "REG_BINARY", "00ff10", "    Bytes    REG_BINARY    00FF10"},
      {"Nothing", "REG_NONE", "", "    Nothing    REG_NONE    "},
      {"", "REG_SZ", "default", "    (Default)    REG_SZ    default"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> add = {"add", key};
    // An empty name selects /ve, the default value, instead of /v NAME.
    if (*c.name != '\0') {
      add.insert(add.end(), {"/v", c.name});
    } else {
      add.push_back("/ve");
    }
    add.insert(add.end(), {"/t", c.type, "/d", c.data, "/f"});
    ASSERT_EQ(Korreg(add), 0) << c.type;
    EXPECT_EQ(output_, "The operation completed successfully.\n");

    std::vector<std::string> query = {"query", key};
    if (*c.name != '\0') {
      query.insert(query.end(), {"/v", c.name});
    } else {
      query.push_back("/ve");
    }
    ASSERT_EQ(Korreg(query), 0) << c.type;
    EXPECT_EQ(output_, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Types\n" +
                           std::string(c.line) + "\n\n")
        << c.type;
  }

  // The parent has no values, so its query lists only its own header and its subkey's header.
  ASSERT_EQ(Korreg({"query", "HKLM\\SOFTWARE\\Korvex"}), 0);
  EXPECT_EQ(output_,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Types\n");
}

TEST_F(KorregProcessTest, ExportedFileImportsIntoAnotherRoot) {
  ASSERT_EQ(Korreg({"add", "HKLM\\SOFTWARE\\Korvex\\ZUV", "/v", "LastBkStat",
                    "/t", "REG_DWORD", "/d", "1", "/f"}),
            0);
  ASSERT_EQ(Korreg({"add", "HKCU\\Software\\X", "/ve", "/d", "y", "/f"}), 0);
  // Export without a key; its output is written unchanged to a file for the import below.
  ASSERT_EQ(Korreg({"export"}), 0);
  const std::string exported = output_;
  const std::filesystem::path file = root_ / "settings.reg";
  FILE* out = fopen(file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  fwrite(exported.data(), 1, exported.size(), out);
  fclose(out);

  std::filesystem::path other = root_ / "other";
  std::filesystem::create_directory(other);
  // korreg now runs against an empty directory, so a byte-identical re-export shows that the
  // import rebuilt the whole store.
  setenv("KORVEX_ROOT", other.c_str(), 1);
  ASSERT_EQ(Korreg({"import", file.string()}), 0);
  ASSERT_EQ(Korreg({"export"}), 0);
  EXPECT_EQ(output_, exported);
  // With errors set, only stderr is captured; rfind with position 0 tests that the text starts
  // with the message.
  EXPECT_EQ(Korreg({"import", (root_ / "missing.reg").string()}, true), 1);
  EXPECT_EQ(output_.rfind("ERROR: Cannot open", 0), 0u) << output_;
}

TEST_F(KorregProcessTest, FailuresExitWithOneAndAnErrorLine) {
  EXPECT_EQ(Korreg({"query", "HKLM\\SOFTWARE\\Missing"}, true), 1);
  EXPECT_EQ(output_,
            "ERROR: The system was unable to find the specified registry key "
            "or value.\n");
  EXPECT_EQ(Korreg({"frobnicate"}, true), 1);
  EXPECT_EQ(output_.rfind("ERROR: Invalid syntax", 0), 0u) << output_;
  // --help succeeds and prints its usage to stdout, unlike the failures above.
  EXPECT_EQ(Korreg({"--help"}), 0);
  EXPECT_NE(output_.find("korreg export [KEY]"), std::string::npos);
}

}  // namespace
}  // namespace korvex
