/*
 * Imports .reg text into the store in two passes. The first pass decodes the bytes (UTF-16LE after
 * an FF FE mark, otherwise UTF-8 with an optional BOM) and parses the whole file into a list of
 * Operations. Parse checks the header, keeps the key from the latest [KEY] line as the target for
 * value lines, and joins hex data that continues over lines ending in a backslash. Because parsing
 * ends before any store call, a syntax error changes nothing. A store failure stops partway, with
 * the earlier operations already applied.
 */
#include "tools/korreg_import.h"

#include <optional>
#include <vector>

#include "platform/text.h"
#include "tools/korreg_command.h"

namespace korvex {
namespace {

// Compared exactly after blanks are trimmed, so letter case counts.
constexpr std::wstring_view kHeader = L"Windows Registry Editor Version 5.00";

// One store change. line is the first physical line of its text and is used in error messages; an
// empty name is the default value; type and data are used only by kSetValue.
struct Operation {
  enum Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue } kind;
  size_t line;
  KorregKey key;
  std::wstring name;
  RegistryValueType type = kRegNone;
  std::string data;
};

// A line of the file with the number of its first physical line.
struct Line {
  size_t number;
  std::wstring text;
};

std::wstring DecodeFile(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe') {
    return DecodeUtf16Le(bytes.substr(2));
  }
  if (bytes.substr(0, 3) == "\xef\xbb\xbf") bytes.remove_prefix(3);
  return DecodeUtf8(bytes);
}

// Splits at '\n' and removes one trailing '\r', numbering lines from 1. Text ending in '\n' yields
// a final empty line, so "a\n" gives {1,"a"} and {2,""}; empty text yields one empty line.
std::vector<Line> SplitLines(std::wstring_view text) {
  std::vector<Line> lines;
  size_t number = 1;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    lines.push_back({number++, std::wstring(line)});
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// Reads a quoted text at *pos (\\ and \" are escapes); false when unclosed.
bool ReadQuoted(std::wstring_view text, size_t* pos, std::wstring* out) {
  if (*pos >= text.size() || text[*pos] != L'"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < text.size(); ++i) {
    if (text[i] == L'\\' && i + 1 < text.size()) {
      out->push_back(text[++i]);
    } else if (text[i] == L'"') {
      *pos = i + 1;
      return true;
    } else {
      out->push_back(text[i]);
    }
  }
  return false;
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// "01,ab, 2f" into bytes; the empty list is no bytes.
bool ReadHexBytes(std::wstring_view text, std::string* data) {
  data->clear();
  std::wstring trimmed = TrimBlanks(text);
  if (trimmed.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t comma = trimmed.find(L',', start);
    std::wstring item = TrimBlanks(std::wstring_view(trimmed).substr(
        start,
        comma == std::wstring::npos ? std::wstring::npos : comma - start));
    if (item.empty() || item.size() > 2) return false;
    int value = 0;
    for (wchar_t c : item) {
      int digit = HexValue(c);
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    data->push_back(static_cast<char>(value));
    if (comma == std::wstring::npos) return true;
    start = comma + 1;
  }
}

// Capping the digit count keeps the value in range: eight digits cannot exceed 32 bits. No 0x
// prefix is accepted.
bool ReadHexNumber(std::wstring_view text, size_t max_digits, uint64_t* out) {
  if (text.empty() || text.size() > max_digits) return false;
  uint64_t value = 0;
  for (wchar_t c : text) {
    int digit = HexValue(c);
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  *out = value;
  return true;
}

// The DATA after "=" of a value line.
bool ReadData(std::wstring_view text, Operation* op, std::wstring* problem) {
  if (text == L"-") {
    op->kind = Operation::kDeleteValue;
    return true;
  }
  op->kind = Operation::kSetValue;
  if (!text.empty() && text[0] == L'"') {
    size_t pos = 0;
    std::wstring value;
    if (!ReadQuoted(text, &pos, &value) ||
        !TrimBlanks(text.substr(pos)).empty()) {
      *problem = L"unclosed or trailing text after a quoted value";
      return false;
    }
    op->type = kRegSz;
    op->data = EncodeRegistryString(value);
    return true;
  }
  if (StartsWithIgnoringCase(text, L"dword:")) {
    uint64_t number = 0;
    if (!ReadHexNumber(TrimBlanks(text.substr(6)), 8, &number)) {
      *problem = L"dword: needs one to eight hex digits";
      return false;
    }
    op->type = kRegDword;
    // At most eight hex digits fit 32 bits, so the cast drops nothing.
    op->data = EncodeRegistryDword(static_cast<uint32_t>(number));
    return true;
  }
  std::wstring_view bytes;
  if (StartsWithIgnoringCase(text, L"hex:")) {
    op->type = kRegBinary;
    bytes = text.substr(4);
  } else if (StartsWithIgnoringCase(text, L"hex(")) {
    // The first "):" on the line ends the type, so "hex():" fails because the type has no digits.
    size_t close = text.find(L"):");
    uint64_t type = 0;
    if (close == std::wstring_view::npos ||
        !ReadHexNumber(text.substr(4, close - 4), 8, &type)) {
      *problem = L"hex(TYPE): needs the type in hex digits";
      return false;
    }
    op->type = static_cast<RegistryValueType>(type);
    bytes = text.substr(close + 2);
  } else {
    *problem = L"unknown data; expected \"text\", dword:, hex: or hex(TYPE):";
    return false;
  }
  if (!ReadHexBytes(bytes, &op->data)) {
    *problem = L"bytes must be hex digit pairs separated by commas";
    return false;
  }
  return true;
}

std::wstring AtLine(size_t line, std::wstring_view message) {
  return L"line " + std::to_wstring(line) + L": " + std::wstring(message);
}

// Blank lines may come before the header. After it, blank lines and lines starting with ';' are
// skipped, lines starting with '[' name a key, and every other line must be a value line.
bool Parse(std::wstring_view text, std::vector<Operation>* ops,
           std::wstring* error) {
  std::vector<Line> lines = SplitLines(text);
  size_t i = 0;
  while (i < lines.size() && TrimBlanks(lines[i].text).empty()) ++i;
  if (i == lines.size() || TrimBlanks(lines[i].text) != kHeader) {
    *error = L"the text does not start with \"" + std::wstring(kHeader) + L"\"";
    return false;
  }
  std::optional<KorregKey> key;
  for (++i; i < lines.size(); ++i) {
    size_t number = lines[i].number;
    std::wstring line = TrimBlanks(lines[i].text);
    if (line.empty() || line[0] == L';') continue;
    if (line[0] == L'[') {
      if (line.back() != L']') {
        *error = AtLine(number, L"a key line ends with \"]\"");
        return false;
      }
      // A "-" after '[' marks a deletion: "[-HKLM\K]" has nine characters, and the name starts at
      // 2 with length 6, giving "HKLM\K". "[-]" leaves an empty name, which ParseKorregKey
      // rejects.
      bool remove = line.size() > 2 && line[1] == L'-';
      std::wstring name =
          line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
      KorregKey parsed;
      if (!ParseKorregKey(name, &parsed)) {
        *error = AtLine(number, L"invalid key name " + name);
        return false;
      }
      ops->push_back({remove ? Operation::kDeleteKey : Operation::kCreateKey,
                      number, parsed, L"", kRegNone, ""});
      // After a deleted key there is no current key, so value lines before the next [KEY] are
      // errors.
      if (remove) {
        key.reset();
      } else {
        key = parsed;
      }
      continue;
    }
    Operation op{Operation::kSetValue, number, KorregKey{}, L"", kRegNone, ""};
    size_t pos = 0;
    if (line[0] == L'@') {
      pos = 1;
    } else if (!ReadQuoted(line, &pos, &op.name)) {
      *error = AtLine(number, L"expected [KEY], \"NAME\"=DATA or @=DATA");
      return false;
    }
    while (pos < line.size() && line[pos] == L' ') ++pos;
    if (pos >= line.size() || line[pos] != L'=') {
      *error = AtLine(number, L"expected \"=\" after the value name");
      return false;
    }
    std::wstring data = TrimBlanks(std::wstring_view(line).substr(pos + 1));
    // Byte lists may go on over several lines, each but the last ending
    // with a backslash.
    if (StartsWithIgnoringCase(data, L"hex")) {
      // Advancing i consumes the joined lines so they are not parsed again; error messages still
      // give the number of the first line.
      while (!data.empty() && data.back() == L'\\' && i + 1 < lines.size()) {
        data.pop_back();
        data += TrimBlanks(lines[++i].text);
      }
    }
    // Checked after the joining, so an orphan value line still consumes its continuation lines
    // before the error is reported.
    if (!key) {
      *error = AtLine(number, L"a value line before any [KEY] line");
      return false;
    }
    op.key = *key;
    std::wstring problem;
    if (!ReadData(data, &op, &problem)) {
      *error = AtLine(number, problem);
      return false;
    }
    ops->push_back(std::move(op));
  }
  return true;
}

}  // namespace

// Applies the parsed operations in file order. The first refusal stops the import and reports the
// operation's line with the numeric store error.
bool ImportRegText(SettingsStore& store, std::string_view bytes,
                   std::wstring* error) {
  std::vector<Operation> ops;
  if (!Parse(DecodeFile(bytes), &ops, error)) return false;
  for (const Operation& op : ops) {
    const KorregKey& key = op.key;
    Win32Error result = kErrorSuccess;
    switch (op.kind) {
      case Operation::kCreateKey:
        result = store.CreateKey(key.hive, key.path, nullptr);
        break;
      case Operation::kDeleteKey:
        result = store.DeleteTree(key.hive, key.path);
        // Deleting a key or value that is already absent counts as success, so the same file can
        // be imported again.
        if (result == kErrorFileNotFound) result = kErrorSuccess;
        break;
      case Operation::kSetValue:
        result = store.SetValue(key.hive, key.path, op.name, op.type, op.data);
        break;
      case Operation::kDeleteValue:
        result = store.DeleteValue(key.hive, key.path, op.name);
        if (result == kErrorFileNotFound) result = kErrorSuccess;
        break;
    }
    if (result != kErrorSuccess) {
      *error = AtLine(op.line, L"the store refused it with error " +
                                   std::to_wstring(result));
      return false;
    }
  }
  return true;
}

}  // namespace korvex
