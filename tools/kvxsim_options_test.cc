/*
 * Checks ParseKvxsimCommand against whole command lines. It confirms that each verb fills the
 * expected KvxsimCommand fields, that serials are trimmed and held to 20 UTF-16 units, and that
 * each kind of bad input fails with an error naming the problem. The first test reuses one command
 * object across several parses. Those checks therefore also depend on each parse starting from a
 * fresh command rather than merging into the previous one.
 */
#include "tools/kvxsim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

using Args = std::vector<std::string>;

TEST(KvxsimOptionsTest, ParsesEveryCommand) {
  KvxsimCommand command;
  std::string error;

  // Mixes both option forms, '--name value' and '--name=value', and repeats --volume and --flag to
  // show that repeated options add up rather than replace each other.
  ASSERT_TRUE(ParseKvxsimCommand({"attach",
                                  "--serial",
                                  "  KX0001 ",
                                  "--product=Tapstone III",
                                  "--revision",
                                  "2.10",
                                  "--capacity",
                                  "931.5",
                                  "--volume",
                                  "e:ntfs",
                                  "--volume",
                                  "F:FAT32",
                                  "--volume",
                                  "G:0x0B",
                                  "--flag",
                                  "poll",
                                  "--flag=own-backup",
                                  "--flag",
                                  "usb=0",
                                  "--interfaces",
                                  "2"},
                                 &command, &error))
      << error;
  EXPECT_EQ(command.verb, KvxsimVerb::kAttach);
  EXPECT_EQ(command.serial, L"KX0001");  // blanks around it dropped
  EXPECT_EQ(command.product, L"Tapstone III");
  EXPECT_EQ(command.revision, L"2.10");
  EXPECT_EQ(command.capacity_gb, 931.5);
  EXPECT_EQ(command.interfaces, 2u);
  // The drive letter comes back upper-cased ('e' becomes L'E'), but the file system text is kept
  // exactly as typed. 'ntfs' and 'FAT32' map to 0x07 and 0x0C, and 'G:0x0B' takes the hex byte
  // itself.
  const std::vector<SimulatedVolume> volumes = {
      {L'E', 0x07, L"ntfs"}, {L'F', 0x0C, L"FAT32"}, {L'G', 0x0B, L"0x0B"}};
  EXPECT_EQ(command.volumes, volumes);
  // Flags keep their command-line order; a bare name means true and '=0' gives false, as with
  // usb=0.
  const std::vector<KvxsimFlagSetting> flags = {
      {"poll", true}, {"own-backup", true}, {"usb", false}};
  EXPECT_EQ(command.flags, flags);

  // Parsed into the same command as before: the product and volumes set by the first attach must
  // not survive, so a parse cannot simply overlay fields.
  ASSERT_TRUE(
      ParseKvxsimCommand({"attach", "--serial", "A"}, &command, &error));
  EXPECT_FALSE(command.product.has_value());
  EXPECT_TRUE(command.volumes.empty());

  ASSERT_TRUE(ParseKvxsimCommand({"detach", "KX0001"}, &command, &error));
  EXPECT_EQ(command.verb, KvxsimVerb::kDetach);
  EXPECT_EQ(command.serial, L"KX0001");

  // set takes the serial as its first plain word rather than through --serial; the second flag,
  // mirror=0, must come back as false at index 1.
  ASSERT_TRUE(ParseKvxsimCommand(
      {"set", "KX0001", "--flag", "locked=1", "--flag", "mirror=0"}, &command,
      &error));
  EXPECT_EQ(command.verb, KvxsimVerb::kSet);
  ASSERT_EQ(command.flags.size(), 2u);
  EXPECT_EQ(command.flags[1], (KvxsimFlagSetting{"mirror", false}));

  ASSERT_TRUE(ParseKvxsimCommand({"list"}, &command, &error));
  EXPECT_EQ(command.verb, KvxsimVerb::kList);

  // console accepts a session number, including 0, and with no number leaves console_session
  // empty.
  ASSERT_TRUE(ParseKvxsimCommand({"console", "7"}, &command, &error));
  EXPECT_EQ(command.verb, KvxsimVerb::kConsole);
  EXPECT_EQ(command.console_session, 7u);
  ASSERT_TRUE(ParseKvxsimCommand({"console", "0"}, &command, &error));
  EXPECT_EQ(command.console_session, 0u);
  ASSERT_TRUE(ParseKvxsimCommand({"console"}, &command, &error));
  EXPECT_EQ(command.verb, KvxsimVerb::kConsole);
  EXPECT_FALSE(command.console_session.has_value());
  // Help wins even when another option is bad: 'attach --bad --help' still yields kHelp, so --help
  // must be spotted before option errors are reported.
  for (const Args& help : {Args{"--help"}, Args{"-h"}, Args{"help"},
                           Args{"attach", "--bad", "--help"}}) {
    ASSERT_TRUE(ParseKvxsimCommand(help, &command, &error));
    EXPECT_EQ(command.verb, KvxsimVerb::kHelp);
  }
}

// Twenty ASCII letters are exactly 20 UTF-16 units and pass; nineteen letters plus the four-byte
// character make 21 units, so the second parse fails.
TEST(KvxsimOptionsTest, EverySerialNumberOf20CharactersFits) {
  KvxsimCommand command;
  std::string error;
  EXPECT_TRUE(
      ParseKvxsimCommand({"detach", "ABCDEFGHIJKLMNOPQRST"}, &command, &error));
  // A character outside the BMP counts two, as it does in the record.
  EXPECT_FALSE(ParseKvxsimCommand(
      {"detach", "ABCDEFGHIJKLMNOPQRS\xF0\x9F\x98\x80"}, &command, &error));
}

// Each case pairs the arguments with a fragment that must appear in the error. Short fragments
// such as 'may not hold' cover several serial faults that share one wording, while full texts pin
// exact messages.
TEST(KvxsimOptionsTest, BadInputIsNamed) {
  struct Case {
    Args args;
    const char* error;
  };
  // Some rows fix which check wins. 'E:0x1FF' is reported as an unknown file system rather than an
  // out-of-range type. '--volume' under set is an unknown option. A duplicate letter is caught
  // whatever its case (E and e), and console rejects a leading zero ('01'), a sign and 4294967295.
  const Case cases[] = {
      {{}, "no command given"},
      {{"eject", "A"}, "unknown command 'eject'"},
      {{"attach", "--product", "P"}, "a serial number is needed"},
      {{"attach", "--serial"}, "--serial needs a value"},
      {{"attach", "--serial", "A", "--serial", "B"}, "--serial is given twice"},
      {{"attach", "--serial", "ABCDEFGHIJKLMNOPQRSTU"},
       "serial number 'ABCDEFGHIJKLMNOPQRSTU' is longer than 20 characters"},
      {{"attach", "--serial", "   "}, "serial number is empty"},
      {{"attach", "--serial", "../x"}, "may not hold"},
      {{"attach", "--serial", "a/b"}, "may not hold"},
      {{"attach", "--serial", ".hidden"}, "may not hold"},
      {{"attach", "--serial", "A\tB"}, "may not hold"},
      {{"attach", "--serial", "\xff"}, "not valid UTF-8"},
      {{"attach", "--serial", "A", "--product", "Tapstone III Extended"},
       "--product 'Tapstone III Extended' is longer than 17 characters"},
      {{"attach", "--serial", "A", "--revision", "12345678"},
       "longer than 7 characters"},
      {{"attach", "--serial", "A", "--product", ""}, "--product needs a text"},
      {{"attach", "--serial", "A", "--capacity", "big"},
       "--capacity 'big' is not a number"},
      {{"attach", "--serial", "A", "--capacity", "-1"}, "is not a number"},
      {{"attach", "--serial", "A", "--capacity", "inf"}, "is not a number"},
      {{"attach", "--serial", "A", "--interfaces", "two"},
       "--interfaces 'two' is not a whole number"},
      {{"attach", "--serial", "A", "--volume", "E"}, "bad volume 'E'"},
      {{"attach", "--serial", "A", "--volume", "EF:NTFS"}, "bad volume"},
      {{"attach", "--serial", "A", "--volume", "1:NTFS"},
       "the drive letter must be A to Z"},
      {{"attach", "--serial", "A", "--volume", "E:EXT4"},
       "unknown file system"},
      {{"attach", "--serial", "A", "--volume", "E:0x00"},
       "the partition type must be 0x01 to 0xFF"},
      {{"attach", "--serial", "A", "--volume", "E:0x1FF"},
       "unknown file system"},
      {{"attach", "--serial", "A", "--volume", "E:NTFS", "--volume", "e:FAT32"},
       "volume letter E: is given twice"},
      {{"attach", "--serial", "A", "--flag", "turbo"},
       "unknown flag 'turbo' (known: poll, mirror, usage, locked, "
       "unlock-blocked, own-backup, mini, usb, b)"},
      {{"attach", "--serial", "A", "--flag", "poll=yes"},
       "flag 'poll' takes =0 or =1"},
      {{"attach", "--serial", "A", "--colour", "red"},
       "unknown option '--colour'"},
      {{"attach", "--serial", "A", "stray"}, "unexpected argument 'stray'"},
      {{"detach"}, "detach takes one serial number"},
      {{"detach", "A", "B"}, "detach takes one serial number"},
      {{"set", "A"}, "set needs something to change"},
      {{"set", "--flag", "poll"}, "set needs a serial number first"},
      {{"set", "A", "--fail", "usage"},
       "--fail takes usage-read, usage-write or none, not 'usage'"},
      {{"set", "A", "--no-security-device=2"},
       "--no-security-device takes =0 or =1"},
      {{"usage"}, "usage needs a serial number first"},
      {{"usage", "A", "--dump"}, "usage takes --dump FILE or --load FILE"},
      {{"usage", "A", "--load", "x", "--dump", "y"},
       "usage takes --dump FILE or --load FILE"},
      {{"set", "A", "--volume", "E:NTFS"}, "unknown option '--volume'"},
      {{"list", "all"}, "list takes no arguments"},
      {{"console", "1", "2"}, "console takes at most one session number"},
      {{"console", "01"}, "console takes a session number"},
      {{"console", "-1"}, "console takes a session number"},
      {{"console", "4294967295"}, "console takes a session number"},
      {{"console", "seat0"}, "not 'seat0'"},
  };
  // A fresh command and error string for each case keep one case's leftovers from satisfying
  // another case's check.
  for (const Case& c : cases) {
    KvxsimCommand command;
    std::string error;
    std::string joined;
    // The arguments joined with spaces label a failed expectation, so the report shows which case
    // broke.
    for (const std::string& arg : c.args) joined += arg + " ";
    EXPECT_FALSE(ParseKvxsimCommand(c.args, &command, &error)) << joined;
    // The test uses find rather than equality: the error must contain the fragment, and the
    // message actually given is printed on failure.
    EXPECT_NE(error.find(c.error), std::string::npos)
        << joined << "gave: " << error;
  }
}

}  // namespace
}  // namespace korvex
