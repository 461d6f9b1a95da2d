// korreg: the settings store from the command line, in the syntax and with
// the output of reg.exe, so that scripts, tests and the demo can read and
// set what the programs of the suite read and set.
//
//   korreg query KEY [/v NAME | /ve] [/s]
//   korreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   korreg delete KEY [/v NAME | /ve | /va] /f
//   korreg export [KEY]
//   korreg import FILE
//   korreg --help
//
// KorregHelp() holds the full description; the rules that differ from
// reg.exe are there (korreg never asks a question: /f is required to
// overwrite a value or to delete).
#ifndef KORVEX_TOOLS_KORREG_COMMAND_H_
#define KORVEX_TOOLS_KORREG_COMMAND_H_

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"

namespace korvex {

struct KorregKey {
  RegistryHive hive = RegistryHive::kLocalMachine;
  std::wstring path;  // without a trailing backslash; empty for the hive

  // "HKEY_LOCAL_MACHINE\SOFTWARE\Korvex".
  std::wstring FullName() const;
};

// A key name as reg.exe takes it: HKLM, HKCU, HKCR or their long names
// (any letter case), then optionally "\" and the path. False otherwise.
bool ParseKorregKey(std::wstring_view text, KorregKey* key);

// "REG_SZ" and so on, and back (any letter case; false for a type korreg
// cannot write).
std::wstring RegistryTypeName(RegistryValueType type);
bool ParseRegistryTypeName(std::wstring_view name, RegistryValueType* type);

// The data of a value as reg.exe shows it: strings as they are, REG_DWORD
// and REG_QWORD as 0x and hex digits, REG_MULTI_SZ with its strings joined
// by the two characters "\0", everything else as upper-case hex digits.
std::wstring FormatValueData(const RegistryValue& value);
// "    NAME    TYPE    DATA", "(Default)" for the empty name.
std::wstring FormatValueLine(std::wstring_view name,
                             const RegistryValue& value);

// The byte image of /d DATA for a type: text for the string types, decimal
// or 0x hex for the numbers, hex digit pairs for binary data, strings
// separated by `separator` (the two characters "\0" when empty) for
// REG_MULTI_SZ. False with a message when the text does not fit the type.
bool ParseValueData(RegistryValueType type, std::wstring_view text,
                    std::wstring_view separator, std::string* data,
                    std::wstring* error);

// The key and everything below it in the format of a .reg file (REGEDIT5,
// written as UTF-8), or the three hives when `key` is null.
Win32Error ExportKeys(SettingsStore& store, const KorregKey* key,
                      std::wstring* text);

std::wstring KorregHelp();

// Runs one command line (the arguments after the program name) against
// the store, writing UTF-8 text to out and the "ERROR: ..." line to err.
// Returns the exit code: 0 on success, 1 on failure.
int RunKorreg(const std::vector<std::wstring>& arguments, SettingsStore& store,
              std::ostream& out, std::ostream& err);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORREG_COMMAND_H_
