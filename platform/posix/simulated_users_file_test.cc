/*
 * Table tests for ParseSimulatedUsers and ParseSimulatedSessionId. Accepted texts must give the
 * listed users and survive a format-and-parse round trip. Refused texts must empty an output that
 * starts pre-filled, and must give a reason that begins with the line number and the field at
 * fault, including duplicates that only show up on a later line.
 */
#include "platform/posix/simulated_users_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex::posix {
namespace {

TEST(SimulatedUsersFileTest, ReadsUsersWithTheirSessions) {
  const struct {
    std::string text;
    std::vector<SimulatedUser> users;
  } kCases[] = {
      {"", {}},
      {"ann\t1000\t/home/ann\t2,5\n", {{"ann", 1000, "/home/ann", {2, 5}}}},
      // No newline at the end; no sessions; comments and empty lines.
      {"# name uid home sessions\n\nbob\t1001\t/home/bob b\t-",
       {{"bob", 1001, "/home/bob b", {}}}},
      {"root\t0\t/root\t7\nx.y_z-1\t4294967294\t/\t4294967294\n",
       {{"root", 0, "/root", {7}},
        {"x.y_z-1", 4294967294u, "/", {4294967294u}}}},
      // Order is kept: the backend sorts what it needs.
      {"b\t2000\t/b\t-\na\t1000\t/a\t-\n",
       {{"b", 2000, "/b", {}}, {"a", 1000, "/a", {}}}},
      // Home paths are bytes: anything but control characters.
      {"c\t3\t/h\xC3\xA9\xFF\t1\n", {{"c", 3, "/h\xC3\xA9\xFF", {1}}}},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.text);
    std::vector<SimulatedUser> users;
    std::string reason;
    // On failure, the reason is printed with the assertion.
    ASSERT_EQ(ParseSimulatedUsers(test.text, &users, &reason), kErrorSuccess)
        << reason;
    EXPECT_EQ(users, test.users);
    // What is written reads back the same.
    std::vector<SimulatedUser> again;
    // Formatting drops the comments and empty lines and writes "-" for no sessions, yet it parses
    // back to equal users.
    ASSERT_EQ(ParseSimulatedUsers(FormatSimulatedUsers(users), &again, &reason),
              kErrorSuccess);
    EXPECT_EQ(again, users);
  }
}

TEST(SimulatedUsersFileTest, RefusesTheWholeFileForOneBadLine) {
  // Some cases hinge on the order of checks: a trailing CR is refused as part of the sessions
  // field, and a doubled TAB before the home gives five fields, not an empty home.
  const struct {
    std::string text;
    const char* reason;  // what the reason starts with
  } kCases[] = {
      {"ann\t1000\t/home/ann\n", "line 1: expected"},
      {"ann\t1000\t/home/ann\t1\textra\n", "line 1: expected"},
      {"ann 1000 /home/ann 1\n", "line 1: expected"},
      {"ann\t1000\t/home/ann\t1\r\n", "line 1: sessions"},
      {"ann\t1000\t\t/home/ann\t1\n", "line 1: expected"},
      {"ok\t1\t/\t-\n\t1000\t/home/ann\t1\n", "line 2: the name"},
      {"-ann\t1000\t/home/ann\t1\n", "line 1: the name"},
      {"an:n\t1000\t/home/ann\t1\n", "line 1: the name"},
      {"\xC3\xA4nn\t1000\t/home/ann\t1\n", "line 1: the name"},
      {std::string(33, 'a') + "\t1000\t/h\t1\n", "line 1: the name"},
      {"ann\t01000\t/home/ann\t1\n", "line 1: the uid"},
      {"ann\t+1000\t/home/ann\t1\n", "line 1: the uid"},
      {"ann\t-1\t/home/ann\t1\n", "line 1: the uid"},
      {"ann\t4294967295\t/home/ann\t1\n", "line 1: the uid"},
      {"ann\t99999999999\t/home/ann\t1\n", "line 1: the uid"},
      {"ann\t\t/home/ann\t1\n", "line 1: the uid"},
      {"ann\t1000\thome/ann\t1\n", "line 1: the home"},
      {"ann\t1000\t\t1\n", "line 1: the home"},
      {"ann\t1000\t/home/\x7F\t1\n", "line 1: the home"},
      {"ann\t1000\t/" + std::string(4095, 'h') + "\t1\n", "line 1: the home"},
      {"ann\t1000\t/home/ann\t\n", "line 1: sessions"},
      {"ann\t1000\t/home/ann\t0\n", "line 1: sessions"},
      {"ann\t1000\t/home/ann\t1,\n", "line 1: sessions"},
      {"ann\t1000\t/home/ann\t1,,2\n", "line 1: sessions"},
      {"ann\t1000\t/home/ann\t 1\n", "line 1: sessions"},
      {"ann\t1000\t/home/ann\t07\n", "line 1: sessions"},
      {"ann\t1000\t/home/ann\t4294967295\n", "line 1: sessions"},
      {"ann\t1000\t/home/ann\t-,1\n", "line 1: sessions"},
      {"ann\t1000\t/a\t1\nann\t1001\t/b\t2\n", "line 2: the name ann"},
      {"ann\t1000\t/a\t1\nbob\t1000\t/b\t2\n", "line 2: the uid 1000"},
      {"ann\t1000\t/a\t1,2\nbob\t1001\t/b\t2\n", "line 2: the session 2"},
      {"ann\t1000\t/a\t3,3\n", "line 1: the session 3"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.text);
    // The stale user is there to show that a failure clears the output.
    std::vector<SimulatedUser> users{{"stale", 1, "/", {}}};
    std::string reason;
    EXPECT_EQ(ParseSimulatedUsers(test.text, &users, &reason),
              kErrorInvalidData);
    EXPECT_TRUE(users.empty());
    // Only the start of the reason is compared; for duplicates this start includes the repeated
    // value, e.g. "the uid 1000".
    EXPECT_TRUE(reason.starts_with(test.reason)) << reason;
  }
}

// The table covers the bounds: 1 and 4294967294 are accepted, while 0, 4294967295, a 20-digit
// value that overflows from_chars, a leading zero, a sign, a space and trailing letters are
// refused.
TEST(SimulatedUsersFileTest, SessionNumbers) {
  const struct {
    const char* text;
    bool valid;
    uint32_t id;
  } kCases[] = {
      {"1", true, 1},   {"4294967294", true, 4294967294u},
      {"0", false, 0},  {"4294967295", false, 0},
      {"", false, 0},   {"01", false, 0},
      {"1a", false, 0}, {"-1", false, 0},
      {" 1", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.text);
    uint32_t id = 0;
    EXPECT_EQ(ParseSimulatedSessionId(test.text, &id), test.valid);
    // id is compared only for valid texts, because for "0" and "4294967295" the parser has already
    // written the number before refusing it.
    if (test.valid) {
      EXPECT_EQ(id, test.id);
    }
  }
}

}  // namespace
}  // namespace korvex::posix
