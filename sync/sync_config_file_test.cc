/*
 * Checks the table parser and writer against a list of byte inputs, each paired with the expected
 * header, records, entries of identity "A" and the bytes written back. Each case also parses the
 * written bytes again and requires the same SyncConfig, so every case checks that write-then-read
 * returns what was read. A second test runs the identity lookups on one parsed table that mixes
 * identities, a blank record and several entries headers. Inputs are built with the same UTF-16LE
 * encoder the writer uses, so written bytes can be compared with expected text directly.
 */
#include "sync/sync_config_file.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/text.h"

namespace korvex {
namespace {

using ::testing::ElementsAreArray;

std::string Bytes(const std::wstring& text) { return EncodeUtf16Le(text); }

// The entries-header case expects IsEntriesHeaderText to accept this text, which keeps it out of
// A's entries.
const std::wstring kHeaderText = L"KorSync Entries : <ann> <C:\\Docs> ";

// Bytes in -> header, records, the entries of identity "A" -> bytes out.
struct ConfigCase {
  const char* name;
  std::string in;
  std::wstring header;
  std::vector<ConfigRecord> records;
  // The entries of "A" are what EntryTextsOf returns: a contiguous run of records without its
  // entries header.
  std::vector<std::wstring> entries_of_a;
  // The expected writer output always has CR LF after every line and upper-cased names, whatever
  // line ends the input used.
  std::wstring out;
};

std::vector<ConfigCase> ConfigCases() {
  // In the blank-line case the empty record writes as "\t\t", which parses back as three empty
  // fields, so the round trip holds. In the odd-length case the byte "x" is padded with a zero
  // byte into the unit 'x', which completes the third field. In the last case the lone "H" has no
  // line end, so it becomes neither header nor record and writes back as just "\r\n".
  return {
      {"plain file: computer names upper-cased when read",
       Bytes(L"H\r\nA\tpc1\tC:\\a\r\nA\tpc1\tC:\\b\r\n"),
       L"H",
       {{L"A", L"PC1", L"C:\\a"}, {L"A", L"PC1", L"C:\\b"}},
       {L"C:\\a", L"C:\\b"},
       L"H\r\nA\tPC1\tC:\\a\r\nA\tPC1\tC:\\b\r\n"},
      {"a TAB in the first line: it is a record, the header is empty",
       Bytes(L"A\tpc1\tC:\\a\r\nA\tpc1\tC:\\b\r\n"),
       L"",
       {{L"A", L"PC1", L"C:\\a"}, {L"A", L"PC1", L"C:\\b"}},
       {L"C:\\a", L"C:\\b"},
       L"\r\nA\tPC1\tC:\\a\r\nA\tPC1\tC:\\b\r\n"},
      {"a blank line after the first record is an empty record",
       Bytes(L"H\r\nA\tpc1\tC:\\a\r\n\r\nA\tpc1\tC:\\b\r\n"),
       L"H",
       {{L"A", L"PC1", L"C:\\a"}, {L"", L"", L""}, {L"A", L"PC1", L"C:\\b"}},
       {L"C:\\a"},  // the empty record ends A's records
       L"H\r\nA\tPC1\tC:\\a\r\n\t\t\r\nA\tPC1\tC:\\b\r\n"},
      {"a blank line after the header keeps the header",
       Bytes(L"H\r\n\r\nA\tpc1\tC:\\a\r\n"),
       L"H",
       {{L"A", L"PC1", L"C:\\a"}},
       {L"C:\\a"},
       L"H\r\nA\tPC1\tC:\\a\r\n"},
      {"lines before the first record other than the first are dropped",
       Bytes(L"H\r\nnote\r\nA\tpc1\tC:\\a\r\n"),
       L"H",
       {{L"A", L"PC1", L"C:\\a"}},
       {L"C:\\a"},
       L"H\r\nA\tPC1\tC:\\a\r\n"},
      {"a last line without CR LF and with three fields is a record",
       Bytes(L"H\r\nA\tpc1\tC:\\a\r\nA\tpc1\tC:\\b"),
       L"H",
       {{L"A", L"PC1", L"C:\\a"}, {L"A", L"PC1", L"C:\\b"}},
       {L"C:\\a", L"C:\\b"},
       L"H\r\nA\tPC1\tC:\\a\r\nA\tPC1\tC:\\b\r\n"},
      {"a last line without CR LF and with an empty field is not",
       Bytes(L"H\r\nA\tpc1\tC:\\a\r\nA\t\tC:\\b"),
       L"H",
       {{L"A", L"PC1", L"C:\\a"}},
       {L"C:\\a"},
       L"H\r\nA\tPC1\tC:\\a\r\n"},
      {"a last line without CR LF and with two fields is not",
       Bytes(L"H\r\nA\tpc1\tC:\\a\r\nA\tpc1"),
       L"H",
       {{L"A", L"PC1", L"C:\\a"}},
       {L"C:\\a"},
       L"H\r\nA\tPC1\tC:\\a\r\n"},
      {"identities A, B, A: A's entries end at B's record",
       Bytes(L"H\r\nA\tpc1\tC:\\a\r\nB\tpc2\tC:\\b\r\nA\tpc1\tC:\\c\r\n"),
       L"H",
       {{L"A", L"PC1", L"C:\\a"},
        {L"B", L"PC2", L"C:\\b"},
        {L"A", L"PC1", L"C:\\c"}},
       {L"C:\\a"},
       L"H\r\nA\tPC1\tC:\\a\r\nB\tPC2\tC:\\b\r\nA\tPC1\tC:\\c\r\n"},
      {"A's records start where its first one is",
       Bytes(L"H\r\nB\tpc2\tC:\\b\r\nA\tpc1\tC:\\a\r\n"),
       L"H",
       {{L"B", L"PC2", L"C:\\b"}, {L"A", L"PC1", L"C:\\a"}},
       {L"C:\\a"},
       L"H\r\nB\tPC2\tC:\\b\r\nA\tPC1\tC:\\a\r\n"},
      {"LF CR and CR CR each end one line",
       Bytes(L"H\n\rA\tpc1\tC:\\a\r\rA\tpc1\tC:\\b\n\r"),
       L"H",
       {{L"A", L"PC1", L"C:\\a"}, {L"A", L"PC1", L"C:\\b"}},
       {L"C:\\a", L"C:\\b"},
       L"H\r\nA\tPC1\tC:\\a\r\nA\tPC1\tC:\\b\r\n"},
      {"LF LF ends one line: no blank record",
       Bytes(L"H\nA\tpc1\tC:\\a\n\nA\tpc1\tC:\\b\n"),
       L"H",
       {{L"A", L"PC1", L"C:\\a"}, {L"A", L"PC1", L"C:\\b"}},
       {L"C:\\a", L"C:\\b"},
       L"H\r\nA\tPC1\tC:\\a\r\nA\tPC1\tC:\\b\r\n"},
      {"more than two TABs: the middle tokens are lost",
       Bytes(L"H\r\nA\tpc1\tlost\tC:\\a\r\n"),
       L"H",
       {{L"A", L"PC1", L"C:\\a"}},
       {L"C:\\a"},
       L"H\r\nA\tPC1\tC:\\a\r\n"},
      {"an odd length: the last byte meets a zero byte",
       Bytes(L"H\r\nA\tpc1\tC:\\") + "x",
       L"H",
       {{L"A", L"PC1", L"C:\\x"}},
       {L"C:\\x"},
       L"H\r\nA\tPC1\tC:\\x\r\n"},
      {"an embedded 0 ends the file",
       Bytes(L"H\r\nA\tpc1\tC:\\a\r\nA\tpc1\tC:\\b") + std::string(2, '\0') +
           Bytes(L"\r\nA\tpc1\tC:\\c\r\n"),
       L"H",
       {{L"A", L"PC1", L"C:\\a"}, {L"A", L"PC1", L"C:\\b"}},
       {L"C:\\a", L"C:\\b"},
       L"H\r\nA\tPC1\tC:\\a\r\nA\tPC1\tC:\\b\r\n"},
      {"a character outside the BMP travels as its surrogate pair",
       Bytes(L"H\U0001F600\r\nA\tpc\U0001F600\tC:\\\U0001F600\r\n"),
       L"H\U0001F600",
       {{L"A", L"PC\U0001F600", L"C:\\\U0001F600"}},
       {L"C:\\\U0001F600"},
       L"H\U0001F600\r\nA\tPC\U0001F600\tC:\\\U0001F600\r\n"},
      {"the entries header is not an entry",
       Bytes(L"H\r\nA\tpc1\t" + kHeaderText +
             L"\r\nA\tpc1\t<MYDOCUMENTS>\\Projects\r\n"),
       L"H",
       {{L"A", L"PC1", kHeaderText},
        {L"A", L"PC1", L"<MYDOCUMENTS>\\Projects"}},
       {L"<MYDOCUMENTS>\\Projects"},
       L"H\r\nA\tPC1\t" + kHeaderText +
           L"\r\nA\tPC1\t<MYDOCUMENTS>\\Projects\r\n"},
      {"a header without a line end: neither header nor records",
       Bytes(L"H"),
       L"",
       {},
       {},
       L"\r\n"},
  };
}

TEST(SyncConfigFileTest, BytesReadAsRecordsAndWriteBack) {
  for (const ConfigCase& c : ConfigCases()) {
    SCOPED_TRACE(c.name);
    const SyncConfig config = ParseSyncConfig(c.in);
    EXPECT_EQ(config.header, c.header);
    EXPECT_THAT(config.records, ElementsAreArray(c.records));
    // EntryTextsOf is checked on every case to show how blank records and other identities cut A's
    // run short.
    EXPECT_THAT(EntryTextsOf(config, L"A"), ElementsAreArray(c.entries_of_a));
    // The writer's output is compared as bytes, so a wrong line end or a name left in lower case
    // fails here.
    EXPECT_EQ(EncodeSyncConfig(config), Bytes(c.out));
    // What is written reads again as it was read.
    EXPECT_EQ(ParseSyncConfig(EncodeSyncConfig(config)), config);
  }
}

TEST(SyncConfigFileTest, RecordLookupsByIdentity) {
  // The table holds A's entry, a blank record, B's header-like text, and then two A records that
  // each hold an entries header.
  const SyncConfig config = ParseSyncConfig(
      Bytes(L"H\r\nA\tpc1\tC:\\a\r\n\r\nB\tpc2\tKorSync Entries : <b> <p> "
            L"\r\nA\tpc1\t" +
            kHeaderText + L"\r\nA\tpc1\tKorSync Entries : <x> <y> \r\n"));
  EXPECT_TRUE(HasRecordsOf(config, L"A"));
  EXPECT_FALSE(HasRecordsOf(config, L"C"));
  // The blank record's identity is empty, and the empty identity has none.
  EXPECT_FALSE(HasRecordsOf(config, L""));
  // The blank record has an empty identity, but an empty identity is rejected before any record is
  // scanned.
  EXPECT_THAT(EntryTextsOf(config, L""), ::testing::IsEmpty());
  EXPECT_EQ(FindEntriesHeader(config, L""), nullptr);
  // The first header of the identity, wherever it stands.
  ASSERT_NE(FindEntriesHeader(config, L"A"), nullptr);
  // Only the first of A's two headers is returned, not the later "<x> <y>" one.
  EXPECT_EQ(FindEntriesHeader(config, L"A")->text, kHeaderText);
  EXPECT_EQ(FindEntriesHeader(config, L"C"), nullptr);
}

}  // namespace
}  // namespace korvex
