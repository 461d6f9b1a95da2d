#include "tools/kvxsim_options.h"

#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "platform/text.h"

namespace korvex {
namespace {

constexpr std::wstring_view kSerialForbidden = L"\\/:*?\"<>|";

// Strict UTF-8: text that does not survive the round trip is refused, so
// that nothing is stored in a form the user did not type.
bool DecodeStrict(std::string_view text, std::wstring* wide) {
  *wide = DecodeUtf8(text);
  return EncodeUtf8(*wide) == text;
}

bool HasControl(std::wstring_view text) {
  for (wchar_t c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

bool ParseText(std::string_view option, std::string_view text, size_t limit,
               std::wstring* value, std::string* error) {
  if (!DecodeStrict(text, value)) {
    *error = std::string(option) + " is not valid UTF-8";
    return false;
  }
  if (value->empty()) {
    *error = std::string(option) + " needs a text";
    return false;
  }
  if (HasControl(*value)) {
    *error = std::string(option) + " holds a control character";
    return false;
  }
  if (Utf16Length(*value) > limit) {
    *error = std::string(option) + " " + Quoted(text) + " is longer than " +
             std::to_string(limit) + " characters";
    return false;
  }
  return true;
}

bool ParseCapacity(std::string_view text, double* value, std::string* error) {
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end ||
      !std::isfinite(*value) || *value < 0) {
    *error = "--capacity " + Quoted(text) +
             " is not a number of gigabytes (0 or more)";
    return false;
  }
  return true;
}

bool ParseInterfaces(std::string_view text, uint32_t* value,
                     std::string* error) {
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end) {
    *error = "--interfaces " + Quoted(text) + " is not a whole number";
    return false;
  }
  return true;
}

bool KnownFlag(std::string_view name) {
  for (const SimulatedFlagName& flag : kSimulatedFlagNames) {
    if (flag.name == name) return true;
  }
  return false;
}

std::string FlagNameList() {
  std::string names;
  for (const SimulatedFlagName& flag : kSimulatedFlagNames) {
    if (!names.empty()) names += ", ";
    names += flag.name;
  }
  return names;
}

bool ParseFlag(std::string_view text, KvxsimFlagSetting* setting,
               std::string* error) {
  const size_t equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  if (!KnownFlag(name)) {
    *error =
        "unknown flag " + Quoted(name) + " (known: " + FlagNameList() + ")";
    return false;
  }
  setting->name = std::string(name);
  setting->value = true;
  if (equals != std::string_view::npos) {
    const std::string_view value = text.substr(equals + 1);
    if (value != "0" && value != "1") {
      *error = "flag " + Quoted(name) + " takes =0 or =1, not " + Quoted(value);
      return false;
    }
    setting->value = value == "1";
  }
  return true;
}

// Splits "--name=value" or "--name value"; `next` is advanced past a value
// taken from the following argument.
bool TakeValue(const std::vector<std::string>& args, size_t* next,
               std::string_view option, std::optional<std::string> inline_value,
               std::string* value, std::string* error) {
  if (inline_value) {
    *value = *inline_value;
    return true;
  }
  if (*next >= args.size()) {
    *error = std::string(option) + " needs a value";
    return false;
  }
  *value = args[(*next)++];
  return true;
}

bool ParseOptions(const std::vector<std::string>& args, size_t next,
                  KvxsimCommand* command, std::string* error) {
  const bool attach = command->verb == KvxsimVerb::kAttach;
  bool have_serial = !command->serial.empty();
  std::set<wchar_t> letters;
  while (next < args.size()) {
    const std::string& arg = args[next++];
    if (!arg.starts_with("--")) {
      *error = "unexpected argument " + Quoted(arg);
      return false;
    }
    const size_t equals = arg.find('=');
    const std::string option = arg.substr(0, equals);
    std::optional<std::string> inline_value;
    if (equals != std::string::npos) inline_value = arg.substr(equals + 1);
    const bool known =
        option == "--flag" ||
        (attach && (option == "--serial" || option == "--product" ||
                    option == "--revision" || option == "--capacity" ||
                    option == "--volume" || option == "--interfaces"));
    if (!known) {
      *error = "unknown option " + Quoted(option) + " for this command";
      return false;
    }
    std::string value;
    if (!TakeValue(args, &next, option, inline_value, &value, error)) {
      return false;
    }
    if (option == "--flag") {
      KvxsimFlagSetting setting;
      if (!ParseFlag(value, &setting, error)) return false;
      command->flags.push_back(setting);
    } else if (option == "--serial") {
      if (have_serial) {
        *error = "--serial is given twice";
        return false;
      }
      if (!ParseKvxsimSerial(value, &command->serial, error)) return false;
      have_serial = true;
    } else if (option == "--product") {
      std::wstring product;
      if (!ParseText(option, value, kKvxsimMaxProduct, &product, error)) {
        return false;
      }
      command->product = product;
    } else if (option == "--revision") {
      std::wstring revision;
      if (!ParseText(option, value, kKvxsimMaxRevision, &revision, error)) {
        return false;
      }
      command->revision = revision;
    } else if (option == "--capacity") {
      double capacity = 0;
      if (!ParseCapacity(value, &capacity, error)) return false;
      command->capacity_gb = capacity;
    } else if (option == "--interfaces") {
      uint32_t interfaces = 0;
      if (!ParseInterfaces(value, &interfaces, error)) return false;
      command->interfaces = interfaces;
    } else if (option == "--volume") {
      SimulatedVolume volume;
      if (!ParseKvxsimVolume(value, &volume, error)) return false;
      if (!letters.insert(volume.letter).second) {
        *error = "volume letter " +
                 std::string(1, static_cast<char>(volume.letter)) +
                 ": is given twice";
        return false;
      }
      command->volumes.push_back(volume);
    }
  }
  if (!have_serial) {
    *error = "a serial number is needed (--serial S)";
    return false;
  }
  if (command->verb == KvxsimVerb::kSet && command->flags.empty()) {
    *error = "set needs at least one --flag NAME[=0|1]";
    return false;
  }
  return true;
}

}  // namespace

bool ParseKvxsimSerial(std::string_view text, std::wstring* serial,
                       std::string* error) {
  std::wstring wide;
  if (!DecodeStrict(text, &wide)) {
    *error = "serial number is not valid UTF-8";
    return false;
  }
  *serial = TrimBlanks(wide);
  if (serial->empty()) {
    *error = "serial number is empty";
    return false;
  }
  if (Utf16Length(*serial) > kKvxsimMaxSerial) {
    *error = "serial number " + Quoted(text) + " is longer than " +
             std::to_string(kKvxsimMaxSerial) + " characters";
    return false;
  }
  if (HasControl(*serial) ||
      serial->find_first_of(kSerialForbidden) != std::wstring::npos ||
      serial->front() == L'.') {
    *error = "serial number " + Quoted(text) +
             " may not hold a control character or any of \\ / : * ? \" < "
             "> | nor start with '.'";
    return false;
  }
  return true;
}

bool ParseKvxsimVolume(std::string_view text, SimulatedVolume* volume,
                       std::string* error) {
  auto bad = [&](std::string_view why) {
    *error = "bad volume " + Quoted(text) + ": " + std::string(why) +
             " (expected a letter, ':' and NTFS, FAT32 or a partition type "
             "such as 0x0B)";
    return false;
  };
  if (text.size() < 3 || text[1] != ':') return bad("no letter and ':'");
  const char letter = text[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) {
    return bad("the drive letter must be A to Z");
  }
  std::wstring file_system;
  if (!DecodeStrict(text.substr(2), &file_system) || HasControl(file_system)) {
    return bad("unreadable file system name");
  }
  const std::wstring upper = ToUpper(file_system);
  uint8_t type = 0;
  if (upper == L"NTFS") {
    type = 0x07;
  } else if (upper == L"FAT32") {
    type = 0x0C;
  } else if (upper.starts_with(L"0X") && upper.size() <= 4 &&
             upper.size() > 2) {
    unsigned value = 0;
    const std::string_view digits = text.substr(4);
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(),
                                  value, 16);
    if (result.ec != std::errc() ||
        result.ptr != digits.data() + digits.size() || value == 0) {
      return bad("the partition type must be 0x01 to 0xFF");
    }
    type = static_cast<uint8_t>(value);
  } else {
    return bad("unknown file system");
  }
  volume->letter =
      static_cast<wchar_t>(ToUpperChar(static_cast<wchar_t>(letter)));
  volume->partition_type = type;
  volume->file_system = file_system;
  return true;
}

bool ParseKvxsimCommand(const std::vector<std::string>& args,
                        KvxsimCommand* command, std::string* error) {
  *command = KvxsimCommand();
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      command->verb = KvxsimVerb::kHelp;
      return true;
    }
  }
  if (args.empty()) {
    *error = "no command given";
    return false;
  }
  const std::string& verb = args[0];
  if (verb == "help") {
    command->verb = KvxsimVerb::kHelp;
    return true;
  }
  if (verb == "list") {
    command->verb = KvxsimVerb::kList;
    if (args.size() != 1) {
      *error = "list takes no arguments";
      return false;
    }
    return true;
  }
  if (verb == "detach") {
    command->verb = KvxsimVerb::kDetach;
    if (args.size() != 2) {
      *error = "detach takes one serial number";
      return false;
    }
    return ParseKvxsimSerial(args[1], &command->serial, error);
  }
  if (verb == "set") {
    command->verb = KvxsimVerb::kSet;
    if (args.size() < 2 || args[1].starts_with("--")) {
      *error = "set needs a serial number first";
      return false;
    }
    if (!ParseKvxsimSerial(args[1], &command->serial, error)) return false;
    return ParseOptions(args, 2, command, error);
  }
  if (verb == "attach") {
    command->verb = KvxsimVerb::kAttach;
    return ParseOptions(args, 1, command, error);
  }
  *error = "unknown command " + Quoted(verb);
  return false;
}

std::string KvxsimUsage() {
  return "Usage: kvxsim COMMAND ...\n"
         "Simulates Tapstone drives for the suite under $KORVEX_ROOT/devices.\n"
         "\n"
         "  kvxsim attach --serial S [--product P] [--revision R]\n"
         "                [--capacity GB] [--volume E:NTFS]...\n"
         "                [--flag NAME[=0|1]]... [--interfaces N]\n"
         "      Attaches drive S. A new drive needs --product (at most 17\n"
         "      characters); a drive attached before keeps what is not\n"
         "      given (--volume replaces all its volumes, --flag changes one\n"
         "      flag). Defaults of a new drive: revision 1.00, capacity 500,\n"
         "      one interface, no volume, no flag. A volume is a letter,\n"
         "      ':' and NTFS, FAT32 or a partition type byte (E:0x0B); its\n"
         "      files live in $KORVEX_ROOT/devices/S/<letter>/ and are kept\n"
         "      across detach and attach.\n"
         "  kvxsim detach S\n"
         "      Detaches drive S; its volumes leave the namespace.\n"
         "  kvxsim set S --flag NAME[=0|1]...\n"
         "      Changes flags of drive S, attached or not.\n"
         "  kvxsim list\n"
         "      One line per known drive, in attach order, fields separated\n"
         "      by tabs: serial, attached or detached, product, revision,\n"
         "      capacity in GB, interface count, volumes (E:NTFS,F:FAT32 or\n"
         "      -), flags that are set (poll,usb or -).\n"
         "  kvxsim --help\n"
         "\n"
         "Flags: poll (the button is polled), mirror (reports mirror\n"
         "failures), usage (keeps a usage record), locked (locked by its\n"
         "password: shows LOCKED instead of its volumes, which leave the\n"
         "namespace), unlock-blocked, own-backup, mini, usb, b.\n"
         "Serial numbers: 1 to 20 characters, blanks around them dropped.\n"
         "\n"
         "Exit status: 0 done, 1 the change was refused or failed, 2 bad\n"
         "command line.\n";
}

}  // namespace korvex
