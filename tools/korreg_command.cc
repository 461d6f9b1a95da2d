/*
 * Implements korreg, a command line over a SettingsStore modelled on the registry tool of Windows.
 * RunKorreg parses the words into Options, then prints help or hands them to a Command, whose Run
 * picks query, add, delete, export or import. Query and export build their whole text before
 * printing it, and every store error becomes one "ERROR:" line on err with exit code 1. Value data
 * moves between command-line text and stored bytes through ParseValueData and FormatValueData,
 * while ExportTree walks a key tree depth first for the .reg export. kTypes names the value types,
 * and its writable flag limits what add accepts.
 */
#include "tools/korreg_command.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "platform/text.h"
#include "tools/korreg_import.h"

namespace korvex {
namespace {

// Four spaces, put before and between the columns of a query line.
constexpr std::wstring_view kIndent = L"    ";
constexpr std::wstring_view kNotFound =
    L"The system was unable to find the specified registry key or value.";

struct HiveAlias {
  std::wstring_view name;
  RegistryHive hive;
};
// Short and long names map to the same hive; ParseKorregKey compares them ignoring case.
constexpr HiveAlias kHives[] = {
    {L"HKLM", RegistryHive::kLocalMachine},
    {L"HKEY_LOCAL_MACHINE", RegistryHive::kLocalMachine},
    {L"HKCU", RegistryHive::kCurrentUser},
    {L"HKEY_CURRENT_USER", RegistryHive::kCurrentUser},
    {L"HKCR", RegistryHive::kClassesRoot},
    {L"HKEY_CLASSES_ROOT", RegistryHive::kClassesRoot},
};

struct TypeName {
  RegistryValueType type;
  std::wstring_view name;
  bool writable;  // korreg add accepts it
};
// Types given by literal numbers have names for display only; writable false keeps add from
// creating them.
constexpr TypeName kTypes[] = {
    {kRegNone, L"REG_NONE", true},
    {kRegSz, L"REG_SZ", true},
    {kRegExpandSz, L"REG_EXPAND_SZ", true},
    {kRegBinary, L"REG_BINARY", true},
    {kRegDword, L"REG_DWORD", true},
    {5, L"REG_DWORD_BIG_ENDIAN", false},
    {6, L"REG_LINK", false},
    {kRegMultiSz, L"REG_MULTI_SZ", true},
    {8, L"REG_RESOURCE_LIST", false},
    {9, L"REG_FULL_RESOURCE_DESCRIPTOR", false},
    {10, L"REG_RESOURCE_REQUIREMENTS_LIST", false},
    {kRegQword, L"REG_QWORD", true},
};

// format must take one unsigned long long; the text holds at most 31 characters.
std::wstring Hex(uint64_t number, const wchar_t* format) {
  wchar_t text[32];
  std::swprintf(text, 32, format, static_cast<unsigned long long>(number));
  return text;
}

// The first byte is the lowest: bytes 01 02 00 00 give 0x201. Callers pass four or eight bytes.
uint64_t LittleEndian(std::string_view bytes) {
  uint64_t number = 0;
  for (size_t i = bytes.size(); i-- > 0;) {
    number = number << 8 | static_cast<unsigned char>(bytes[i]);
  }
  return number;
}

// Two upper-case digits per byte, with separator between bytes: 0A FF with "," gives "0A,FF".
std::wstring HexBytes(std::string_view bytes, std::wstring_view separator) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += separator;
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// Accepts either letter case; -1 for anything that is not a hex digit.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Decimal, or hex after "0x"; nothing else, and nothing above `max`.
bool ParseNumber(std::wstring_view text, uint64_t max, uint64_t* number) {
  int base = 10;
  // A bare "0x" has no digit after it, so it stays decimal and fails on the x.
  if (text.size() > 2 && text[0] == L'0' &&
      (text[1] == L'x' || text[1] == L'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t value = 0;
  for (wchar_t c : text) {
    int digit = HexDigit(c);
    // In decimal, letters are refused because their digit value reaches 10.
    if (digit < 0 || digit >= base) return false;
    // Refuses before value * base + digit would pass max: with max 0xFFFFFFFF, "4294967295"
    // passes, but "4294967296" fails at its last digit since 429496729 > (4294967295 - 6) / 10 =
    // 429496728.
    if (value > (max - static_cast<uint64_t>(digit)) / base) return false;
    value = value * base + static_cast<uint64_t>(digit);
  }
  *number = value;
  return true;
}

// ---- The .reg export. ----

std::wstring QuoteRegText(std::wstring_view text) {
  // Only backslash and double quote are escaped, each with a backslash: a"b gives "a\"b".
  std::wstring quoted = L"\"";
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') quoted += L'\\';
    quoted += c;
  }
  return quoted + L"\"";
}

// A REG_SZ goes out as quoted text when reading it back gives the same
// bytes: one terminating zero, none inside, no line breaks.
bool ExportsAsText(const RegistryValue& value) {
  if (value.type != kRegSz) return false;
  const std::string& data = value.data;
  // Data that is shorter, or of odd length, cannot be UTF-16 text with its terminating zero.
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::wstring text = DecodeUtf16Le(data);
  if (text.empty() || text.back() != L'\0') return false;
  text.pop_back();
  if (text.find_first_of(std::wstring_view(L"\0\r\n", 3)) !=
      std::wstring::npos) {
    return false;
  }
  // The final compare catches any other difference, such as text that does not decode and encode
  // back to the same bytes.
  return EncodeRegistryString(text) == data;
}

std::wstring ExportValueLine(std::wstring_view name,
                             const RegistryValue& value) {
  // The default value, whose name is empty, is written as @.
  std::wstring line = name.empty() ? L"@" : QuoteRegText(name);
  line += L'=';
  if (ExportsAsText(value)) {
    line += QuoteRegText(DecodeRegistryString(value.data));
  } else if (value.type == kRegDword && value.data.size() == 4) {
    line += L"dword:" + Hex(LittleEndian(value.data), L"%08llx");
  } else if (value.type == kRegBinary) {
    line += L"hex:" + HexBytes(value.data, L",");
  } else {
    // Everything else, REG_EXPAND_SZ and strings that fail ExportsAsText among them, becomes
    // hex(N) with the type number in lower-case hex: type 10 gives "hex(a):".
    line +=
        L"hex(" + Hex(value.type, L"%llx") + L"):" + HexBytes(value.data, L",");
  }
  return line;
}

Win32Error ExportTree(SettingsStore& store, const KorregKey& key,
                      bool header_when_empty, std::wstring* text) {
  std::vector<std::wstring> values;
  // Values are listed before subkeys, so a key's section comes before those of its children.
  if (Win32Error error = store.EnumerateValues(key.hive, key.path, &values)) {
    return error;
  }
  // header_when_empty is false only for whole hives, so a hive root with no values writes no
  // section while its subkeys still do.
  if (header_when_empty || !values.empty()) {
    *text += L"[" + key.FullName() + L"]\n";
    for (const std::wstring& name : values) {
      RegistryValue value;
      // A value deleted meanwhile by another program is left out.
      if (store.GetValue(key.hive, key.path, name, &value) != kErrorSuccess) {
        continue;
      }
      *text += ExportValueLine(name, value) + L"\n";
    }
    *text += L"\n";
  }
  std::vector<std::wstring> subkeys;
  if (Win32Error error = store.EnumerateSubkeys(key.hive, key.path, &subkeys)) {
    return error;
  }
  for (const std::wstring& name : subkeys) {
    KorregKey child{key.hive,
                    key.path.empty() ? name : key.path + L"\\" + name};
    // Children always get a header; a child gone since it was listed (kErrorFileNotFound) is
    // skipped, while any other error ends the export.
    Win32Error error = ExportTree(store, child, true, text);
    if (error != kErrorSuccess && error != kErrorFileNotFound) return error;
  }
  return kErrorSuccess;
}

// ---- The command line. ----

struct Options {
  // Lower-cased; one of the five operations once ParseOptions succeeds.
  std::wstring operation;
  // Left empty only by export without KEY, or when help is asked for.
  std::optional<KorregKey> key;
  std::optional<std::wstring> value_name;  // /v NAME, or "" for /ve
  bool all_values = false;                 // /va
  bool recursive = false;                  // /s of query
  bool force = false;                      // /f
  std::optional<std::wstring> type;        // /t
  std::optional<std::wstring> data;        // /d
  std::optional<std::wstring> separator;   // /s of add
  std::wstring file;                       // import FILE
  bool help = false;
};

// A switch starts with / or -, then the name in any case: /V, -v and /v all match "v".
bool IsSwitch(std::wstring_view argument, std::wstring_view name) {
  return argument.size() == name.size() + 1 &&
         (argument[0] == L'/' || argument[0] == L'-') &&
         EqualsIgnoringCase(argument.substr(1), name);
}

// Reads the arguments; false with the reason for a syntax error.
bool ParseOptions(const std::vector<std::wstring>& arguments, Options* options,
                  std::wstring* error) {
  if (arguments.empty()) {
    *error = L"no operation given";
    return false;
  }
  const std::wstring& first = arguments[0];
  // Help words count only in the first place; after that only /? sets help.
  if (IsSwitch(first, L"?") || IsSwitch(first, L"h") ||
      EqualsIgnoringCase(first, L"--help") ||
      EqualsIgnoringCase(first, L"help")) {
    options->help = true;
    return true;
  }
  options->operation = ToLower(first);
  const std::wstring& op = options->operation;
  if (op != L"query" && op != L"add" && op != L"delete" && op != L"export" &&
      op != L"import") {
    *error = L"unknown operation " + first;
    return false;
  }
  if (op == L"import") {
    // /? is the only switch import knows; otherwise its one word is the file, even one that looks
    // like a switch.
    if (arguments.size() == 2 && IsSwitch(arguments[1], L"?")) {
      options->help = true;
      return true;
    }
    if (arguments.size() != 2) {
      *error = L"import takes one file name";
      return false;
    }
    options->file = arguments[1];
    return true;
  }
  size_t i = 1;
  // The word after the operation is the key unless it is /?; any other switch there fails as an
  // invalid key name.
  if (i < arguments.size() && !IsSwitch(arguments[i], L"?")) {
    KorregKey key;
    if (!ParseKorregKey(arguments[i], &key)) {
      *error = L"invalid key name " + arguments[i];
      return false;
    }
    options->key = key;
    ++i;
  }
  for (; i < arguments.size(); ++i) {
    const std::wstring& a = arguments[i];
    // take fills slot from the next word; it refuses a slot that is already filled, or a switch at
    // the end with no value after it.
    auto take = [&](std::optional<std::wstring>* slot) {
      if (slot->has_value() || i + 1 >= arguments.size()) return false;
      *slot = arguments[++i];
      return true;
    };
    bool ok = true;
    if (IsSwitch(a, L"?")) {
      options->help = true;
    } else if (IsSwitch(a, L"v") && op != L"export") {
      // /v after /v or /ve is refused, as is /v with no name.
      ok = !options->value_name && take(&options->value_name);
    } else if (IsSwitch(a, L"ve") && op != L"export") {
      ok = !options->value_name.has_value();
      options->value_name = L"";
    } else if (IsSwitch(a, L"va") && op == L"delete") {
      ok = !options->all_values;
      options->all_values = true;
    } else if (IsSwitch(a, L"s") && op == L"query") {
      ok = !options->recursive;
      options->recursive = true;
    } else if (IsSwitch(a, L"s") && op == L"add") {
      ok = take(&options->separator);
    } else if (IsSwitch(a, L"t") && op == L"add") {
      ok = take(&options->type);
    } else if (IsSwitch(a, L"d") && op == L"add") {
      ok = take(&options->data);
    } else if (IsSwitch(a, L"f") && (op == L"add" || op == L"delete")) {
      ok = !options->force;
      options->force = true;
    } else {
      *error = L"unexpected argument " + a;
      return false;
    }
    if (!ok) {
      *error = L"switch " + a + L" repeated, combined or without its value";
      return false;
    }
  }
  // With /? anywhere, the key and combination checks are skipped, so "query /?" prints help.
  if (options->help) return true;
  // Only export may leave the key out.
  if (!options->key && op != L"export") {
    *error = L"no key given";
    return false;
  }
  if (options->all_values && options->value_name) {
    *error = L"/va cannot be combined with /v or /ve";
    return false;
  }
  if (options->recursive && options->value_name) {
    *error = L"/s cannot be combined with /v or /ve";
    return false;
  }
  return true;
}

class Command {
 public:
  Command(SettingsStore& store, std::ostream& out, std::ostream& err)
      : store_(store), out_(out), err_(err) {}

  int Run(const Options& options) {
    // ParseOptions lets only five operations through, so whatever is left is export.
    if (options.operation == L"query") return Query(options);
    if (options.operation == L"add") return Add(options);
    if (options.operation == L"delete") return Delete(options);
    if (options.operation == L"import") return Import(options);
    return Export(options);
  }

 private:
  void Print(std::wstring_view text) { out_ << EncodeUtf8(text); }

  int Fail(std::wstring_view message) {
    err_ << "ERROR: " << EncodeUtf8(message) << "\n";
    return 1;
  }

  int Fail(Win32Error error) {
    // Three known errors get fixed messages; any other shows its number.
    if (error == kErrorFileNotFound) return Fail(kNotFound);
    if (error == kErrorAccessDenied) return Fail(L"Access is denied.");
    if (error == kErrorInvalidParameter)
      return Fail(L"Invalid key or value name.");
    return Fail(L"The operation failed with error " + std::to_wstring(error) +
                L".");
  }

  int Succeeded() {
    Print(L"The operation completed successfully.\n");
    return 0;
  }

  int Query(const Options& options) {
    const KorregKey& key = *options.key;
    // With /v or /ve only that value is read and printed; a missing one gives the not-found
    // message.
    if (options.value_name) {
      RegistryValue value;
      Win32Error error =
          store_.GetValue(key.hive, key.path, *options.value_name, &value);
      if (error != kErrorSuccess) return Fail(error);
      Print(L"\n" + key.FullName() + L"\n" +
            FormatValueLine(*options.value_name, value) + L"\n\n");
      return 0;
    }
    // The key is opened for reading first, so a missing or unreadable key fails before any text is
    // built.
    if (Win32Error error =
            store_.OpenKey(key.hive, key.path, RegistryAccess::kRead)) {
      return Fail(error);
    }
    std::wstring text;
    // Nothing is printed until the whole text is built, so an error deep inside /s leaves out
    // empty.
    Win32Error error = QueryKey(key, options.recursive, &text);
    if (error != kErrorSuccess) return Fail(error);
    Print(text);
    return 0;
  }

  // The key's name and values; then either the names of its subkeys or,
  // with /s, each subkey in the same form.
  Win32Error QueryKey(const KorregKey& key, bool recursive,
                      std::wstring* text) {
    std::vector<std::wstring> values;
    std::vector<std::wstring> subkeys;
    if (Win32Error error =
            store_.EnumerateValues(key.hive, key.path, &values)) {
      return error;
    }
    if (Win32Error error =
            store_.EnumerateSubkeys(key.hive, key.path, &subkeys)) {
      return error;
    }
    *text += L"\n" + key.FullName() + L"\n";
    for (const std::wstring& name : values) {
      RegistryValue value;
      // A value that can no longer be read is left out of the listing.
      if (store_.GetValue(key.hive, key.path, name, &value) == kErrorSuccess) {
        *text += FormatValueLine(name, value) + L"\n";
      }
    }
    if (!recursive) {
      if (!subkeys.empty()) *text += L"\n";
      for (const std::wstring& name : subkeys) {
        *text += key.FullName() + L"\\" + name + L"\n";
      }
      return kErrorSuccess;
    }
    // Each subkey is written whole in turn, depth first; one that has vanished since it was listed
    // is skipped.
    for (const std::wstring& name : subkeys) {
      KorregKey child{key.hive,
                      key.path.empty() ? name : key.path + L"\\" + name};
      Win32Error error = QueryKey(child, true, text);
      if (error != kErrorSuccess && error != kErrorFileNotFound) return error;
    }
    return kErrorSuccess;
  }

  int Add(const Options& options) {
    const KorregKey& key = *options.key;
    // REG_SZ unless /t names a writable type.
    RegistryValueType type = kRegSz;
    if (options.type && !ParseRegistryTypeName(*options.type, &type)) {
      return Fail(L"Invalid type " + *options.type + L".");
    }
    // /t, /d and /s apply to a value, so they need /v or /ve.
    if ((options.type || options.data || options.separator) &&
        !options.value_name) {
      return Fail(L"Invalid syntax: /t, /d and /s need /v NAME or /ve.");
    }
    if (options.separator && type != kRegMultiSz) {
      return Fail(L"Invalid syntax: /s applies to REG_MULTI_SZ only.");
    }
    std::string data;
    std::wstring problem;
    // Without /d the text is empty: an empty string, 0 for REG_DWORD and REG_QWORD, and no bytes
    // for REG_BINARY.
    if (options.value_name &&
        !ParseValueData(type, options.data.value_or(L""),
                        options.separator.value_or(L""), &data, &problem)) {
      return Fail(problem);
    }
    // The data is checked before this, so bad data fails even when the value already exists.
    if (options.value_name && !options.force) {
      RegistryValue existing;
      if (store_.GetValue(key.hive, key.path, *options.value_name, &existing) ==
          kErrorSuccess) {
        return Fail(L"The value " +
                    (options.value_name->empty() ? std::wstring(L"(Default)")
                                                 : *options.value_name) +
                    L" exists already; add /f to overwrite it.");
      }
    }
    // The key is created before the value is set; add without /v or /ve does nothing more.
    if (Win32Error error = store_.CreateKey(key.hive, key.path, nullptr)) {
      return Fail(error);
    }
    if (options.value_name) {
      if (Win32Error error = store_.SetValue(key.hive, key.path,
                                             *options.value_name, type, data)) {
        return Fail(error);
      }
    }
    return Succeeded();
  }

  int Delete(const Options& options) {
    const KorregKey& key = *options.key;
    // Every form of delete needs /f.
    if (!options.force) {
      return Fail(L"korreg does not ask before deleting; add /f to delete.");
    }
    if (options.value_name) {
      if (Win32Error error =
              store_.DeleteValue(key.hive, key.path, *options.value_name)) {
        return Fail(error);
      }
      return Succeeded();
    }
    if (options.all_values) {
      std::vector<std::wstring> names;
      if (Win32Error error =
              store_.EnumerateValues(key.hive, key.path, &names)) {
        return Fail(error);
      }
      // A value that is already gone counts as deleted; any other error stops the loop, and the
      // values removed before it stay removed.
      for (const std::wstring& name : names) {
        Win32Error error = store_.DeleteValue(key.hive, key.path, name);
        if (error != kErrorSuccess && error != kErrorFileNotFound) {
          return Fail(error);
        }
      }
      return Succeeded();
    }
    // Without /v, /ve or /va, the key goes with everything below it.
    if (Win32Error error = store_.DeleteTree(key.hive, key.path)) {
      return Fail(error);
    }
    return Succeeded();
  }

  int Export(const Options& options) {
    std::wstring text;
    // No key means all three hives.
    const KorregKey* key = options.key ? &*options.key : nullptr;
    if (Win32Error error = ExportKeys(store_, key, &text)) return Fail(error);
    Print(text);
    return 0;
  }

  // The file "-" is standard input.
  int Import(const Options& options) {
    std::string bytes;
    if (options.file == L"-") {
      // Standard input is read to its end as bytes.
      bytes.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
      std::ifstream file(EncodeUtf8(options.file), std::ios::binary);
      if (!file) return Fail(L"Cannot open " + options.file + L".");
      bytes.assign(std::istreambuf_iterator<char>(file), {});
      // bad() tells a read error apart from the normal end of the file.
      if (file.bad()) return Fail(L"Cannot read " + options.file + L".");
    }
    std::wstring problem;
    // ImportRegText states its problem in words, and the file name is put before it.
    if (!ImportRegText(store_, bytes, &problem)) {
      return Fail(options.file + L", " + problem + L".");
    }
    return Succeeded();
  }

  SettingsStore& store_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

std::wstring KorregKey::FullName() const {
  // HiveName gives the hive's prefix; a hive root is just that prefix, with no trailing backslash.
  std::wstring name(HiveName(hive));
  if (!path.empty()) name += L"\\" + path;
  return name;
}

bool ParseKorregKey(std::wstring_view text, KorregKey* key) {
  // Only the first backslash splits; the rest of text is kept as the path.
  size_t slash = text.find(L'\\');
  std::wstring_view hive = text.substr(0, slash);
  for (const HiveAlias& alias : kHives) {
    if (!EqualsIgnoringCase(hive, alias.name)) continue;
    key->hive = alias.hive;
    key->path = slash == std::wstring_view::npos
                    ? std::wstring()
                    : std::wstring(text.substr(slash + 1));
    // One trailing backslash is dropped: "HKLM\SOFTWARE\" gives the path "SOFTWARE", and "HKLM\"
    // gives an empty path.
    if (!key->path.empty() && key->path.back() == L'\\') key->path.pop_back();
    return true;
  }
  return false;
}

std::wstring RegistryTypeName(RegistryValueType type) {
  for (const TypeName& entry : kTypes) {
    if (entry.type == type) return std::wstring(entry.name);
  }
  // A type missing from kTypes shows as 0x and its hex number: 20 gives "0x14".
  return Hex(type, L"0x%llx");
}

bool ParseRegistryTypeName(std::wstring_view name, RegistryValueType* type) {
  for (const TypeName& entry : kTypes) {
    // Unknown names are refused, and so are read-only names such as REG_LINK.
    if (entry.writable && EqualsIgnoringCase(name, entry.name)) {
      *type = entry.type;
      return true;
    }
  }
  return false;
}

std::wstring FormatValueData(const RegistryValue& value) {
  switch (value.type) {
    case kRegSz:
    case kRegExpandSz:
      return DecodeRegistryString(value.data);
    case kRegMultiSz: {
      std::wstring text;
      for (const std::wstring& s : DecodeRegistryMultiString(value.data)) {
        if (!text.empty()) text += L"\\0";
        text += s;
      }
      return text;
    }
    // A DWORD or QWORD of the wrong length falls through to plain hex bytes.
    case kRegDword:
      if (value.data.size() == 4)
        return Hex(LittleEndian(value.data), L"0x%llx");
      break;
    case kRegQword:
      if (value.data.size() == 8)
        return Hex(LittleEndian(value.data), L"0x%llx");
      break;
  }
  // REG_BINARY and other types show as hex digits with no separator.
  return HexBytes(value.data, L"");
}

std::wstring FormatValueLine(std::wstring_view name,
                             const RegistryValue& value) {
  std::wstring line(kIndent);
  line += name.empty() ? std::wstring_view(L"(Default)") : name;
  line += kIndent;
  line += RegistryTypeName(value.type);
  line += kIndent;
  line += FormatValueData(value);
  return line;
}

bool ParseValueData(RegistryValueType type, std::wstring_view text,
                    std::wstring_view separator, std::string* data,
                    std::wstring* error) {
  switch (type) {
    case kRegSz:
    case kRegExpandSz:
      // A zero inside a string is refused.
      if (text.find(L'\0') != std::wstring_view::npos) {
        *error = L"A string cannot hold a zero character.";
        return false;
      }
      *data = EncodeRegistryString(text);
      return true;
    case kRegDword:
    case kRegQword: {
      // The range follows the size: 32 bits for REG_DWORD, 64 for REG_QWORD.
      uint64_t max = type == kRegDword ? 0xFFFFFFFFull : ~0ull;
      uint64_t number = 0;
      // Empty text is taken as 0.
      if (!text.empty() && !ParseNumber(text, max, &number)) {
        *error = L"Invalid number " + std::wstring(text) + L" for " +
                 RegistryTypeName(type) +
                 L": give decimal digits or 0x and hex digits.";
        return false;
      }
      data->clear();
      // Stored little-endian: 0x12345678 gives the bytes 78 56 34 12.
      for (int i = 0; i < (type == kRegDword ? 4 : 8); ++i) {
        data->push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
      }
      return true;
    }
    case kRegMultiSz: {
      // Without /s, the separator is the two characters \0.
      std::wstring_view sep = separator.empty() ? L"\\0" : separator;
      std::vector<std::wstring> strings;
      size_t start = 0;
      // With the default separator, "a\0b" gives a and b, and "a\0" gives only a; a leading or
      // doubled separator makes an empty string, which fails.
      while (start < text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::wstring_view::npos) end = text.size();
        if (end == start) {
          *error = L"A REG_MULTI_SZ cannot hold an empty string.";
          return false;
        }
        strings.emplace_back(text.substr(start, end - start));
        start = end == text.size() ? end : end + sep.size();
      }
      *data = EncodeRegistryMultiString(strings);
      return true;
    }
    default: {
      // Every other type, REG_BINARY and REG_NONE among them, takes hex digit pairs in either
      // case: "0aFF" gives the bytes 0A FF.
      if (text.size() % 2 != 0) {
        *error = L"Binary data needs pairs of hex digits.";
        return false;
      }
      data->clear();
      for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexDigit(text[i]);
        int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
          *error = L"Binary data needs pairs of hex digits.";
          return false;
        }
        data->push_back(static_cast<char>(high << 4 | low));
      }
      return true;
    }
  }
}

Win32Error ExportKeys(SettingsStore& store, const KorregKey* key,
                      std::wstring* text) {
  *text = L"Windows Registry Editor Version 5.00\n\n";
  if (key != nullptr) return ExportTree(store, *key, true, text);
  // Hives go in the order HKCR, HKCU, HKLM; the first error ends the export, and Export then
  // prints nothing.
  for (RegistryHive hive :
       {RegistryHive::kClassesRoot, RegistryHive::kCurrentUser,
        RegistryHive::kLocalMachine}) {
    if (Win32Error error =
            ExportTree(store, KorregKey{hive, L""}, false, text)) {
      return error;
    }
  }
  return kErrorSuccess;
}

std::wstring KorregHelp() {
  return LR"help(korreg: reads and changes the Korvex settings store (the registry of the
suite) in the manner of reg.exe.

  korreg query KEY [/v NAME | /ve] [/s]
  korreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
  korreg delete KEY [/v NAME | /ve | /va] /f
  korreg export [KEY]
  korreg import FILE
  korreg --help

KEY      HKLM, HKCU or HKCR (or HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,
         HKEY_CLASSES_ROOT), then "\" and the path: HKLM\SOFTWARE\Korvex.
         Names ignore letter case; a trailing "\" is ignored. HKCU is the
         calling user's own (by effective user id).
/v NAME  the value NAME; /ve the default value (shown as "(Default)").
/s       query: the key and every key below it. add: the separator of the
         strings of a REG_MULTI_SZ (default: the two characters \0).
/va      delete: every value of the key, keeping its subkeys.
/t TYPE  REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD,
         REG_QWORD, REG_BINARY or REG_NONE.
/d DATA  text for the string types; decimal or 0x hex for REG_DWORD and
         REG_QWORD; hex digit pairs for REG_BINARY and REG_NONE;
         "a\0b" for REG_MULTI_SZ. Without /d: empty, or 0.
/f       add: overwrite an existing value. delete: confirm. korreg never
         asks: without /f, add refuses to replace a value and delete
         refuses to run.

add creates the key and its parents when missing;
         add without /v or /ve
only creates the key. delete without /v, /ve or /va deletes the key with
everything below it.

query prints a blank line, the key's full name and one line per value,
"    NAME    TYPE    DATA" (REG_DWORD as 0x and hex digits, REG_BINARY as
hex digits, REG_MULTI_SZ joined by \0); then a blank line and the full
names of its subkeys.

export writes the key and everything below it (without KEY: HKCR, HKCU
and HKLM whole) to standard output in the .reg format of regedit
("Windows Registry Editor Version 5.00"), as UTF-8 text.

import applies such a file (UTF-8, or UTF-16LE with its byte-order mark;
"-" reads standard input): [KEY] creates a key, [-KEY] deletes it, "NAME"=-
deletes a value. The whole file is checked first; a wrong line changes
nothing.

The store is $KORVEX_ROOT/registry.db (default /var/lib/korvex). Exit
code 0 on success, 1 on failure with "ERROR: ..." on standard error.
)help";
}

int RunKorreg(const std::vector<std::wstring>& arguments, SettingsStore& store,
              std::ostream& out, std::ostream& err) {
  Options options;
  std::wstring problem;
  // A syntax error points to the help without running anything.
  if (!ParseOptions(arguments, &options, &problem)) {
    err << "ERROR: Invalid syntax: " << EncodeUtf8(problem) << ".\n"
        << "Type \"korreg --help\" for usage.\n";
    return 1;
  }
  // Help goes to out with exit code 0, whatever else the words held.
  if (options.help) {
    out << EncodeUtf8(KorregHelp());
    return 0;
  }
  return Command(store, out, err).Run(options);
}

}  // namespace korvex
