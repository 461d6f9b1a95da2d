/*
 * Turns the kvxsim argument list into a KvxsimCommand and supplies the help text.
 * ParseKvxsimCommand resets the command, answers help if any argument is --help or -h, and then
 * dispatches on the first argument. Short verbs are checked inline; attach and set hand the rest
 * to ParseOptions, which accepts both --name=value and --name value and sends each value to a
 * validator such as ParseText, ParseFlag, ParseCapacity or ParseKvxsimVolume. Every parser signals
 * failure by returning false with a readable message in `error`, and fields filled before the
 * failure stay in the command. Texts are decoded strictly from UTF-8 and limited in UTF-16 units.
 */
#include "tools/kvxsim_options.h"

#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "platform/device_interfaces.h"
#include "platform/posix/simulated_users_file.h"
#include "platform/text.h"
#include "shared/driver_interface.h"

namespace korvex {
namespace {

// An action text leaves room for its terminating zero in the library's
// buffer.
constexpr size_t kActionTextLimit = kActionTextChars - 1;

// Verbs that take one serial number (or device name) and nothing else
// but, for some, a switch.
bool ParseNameVerb(const std::vector<std::string>& args, KvxsimCommand* command,
                   std::string* error) {
  // The serial must be the second argument on its own; "press --x" or a bare "press" fails with a
  // message that names the verb. Arguments after it are left for the caller to count.
  if (args.size() < 2 || args[1].starts_with("--")) {
    *error = args[0] + " needs a serial number first";
    return false;
  }
  return ParseKvxsimSerial(args[1], &command->serial, error);
}

// "0x8000", "32768".
bool ParseNumberText(std::string_view text, uint32_t limit, uint32_t* value) {
  // Decimal unless the text starts with 0x or 0X; "0x8000" and "32768" both give 32768.
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *value, base);
  // "0x" alone is refused because nothing is left after the prefix; trailing characters, a sign or
  // a value too big for 32 bits make from_chars fail, and the limit is checked last.
  return !text.empty() && result.ec == std::errc() && result.ptr == end &&
         *value <= limit;
}

// Besides these characters, a serial may hold no control character and may not start with '.'.
constexpr std::wstring_view kSerialForbidden = L"\\/:*?\"<>|";

// Strict UTF-8: text that does not survive the round trip is refused, so
// that nothing is stored in a form the user did not type.
bool DecodeStrict(std::string_view text, std::wstring* wide) {
  *wide = DecodeUtf8(text);
  return EncodeUtf8(*wide) == text;
}

bool HasControl(std::wstring_view text) {
  for (wchar_t c : text) {
    // Only codes below 0x20 and 0x7F count, so tab and newline are refused, while everything from
    // 0x80 up passes.
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string Quoted(std::string_view text) {
  // The text goes between the quotes as it is, with no escaping.
  return "'" + std::string(text) + "'";
}

bool ParseText(std::string_view option, std::string_view text, size_t limit,
               std::wstring* value, std::string* error) {
  // The checks run in a fixed order (encoding, emptiness, control characters, length), so the
  // message names the first one that fails.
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
  // The limit counts UTF-16 units, so a character outside the Basic Multilingual Plane uses two;
  // the message quotes the bytes as they were typed.
  if (Utf16Length(*value) > limit) {
    *error = std::string(option) + " " + Quoted(text) + " is longer than " +
             std::to_string(limit) + " characters";
    return false;
  }
  return true;
}

// A text option that may also be given empty (which clears it).
bool ParseOptionalText(const std::string& option, const std::string& value,
                       size_t limit, std::wstring* text, std::string* error) {
  // Cleared first, so an empty value returns true with an empty text; callers still assign it,
  // which makes "--action=" a removal and not an absence.
  text->clear();
  return value.empty() || ParseText(option, value, limit, text, error);
}

bool ParseCapacity(std::string_view text, double* value, std::string* error) {
  const char* end = text.data() + text.size();
  // Accepts forms such as "500", "1.5" or "2e3"; "inf" and "nan" parse but fail isfinite, and
  // negative numbers are refused.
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
  // Decimal only, with any 32-bit value including 0 accepted; "0x2" fails because parsing stops at
  // 'x'.
  auto result = std::from_chars(text.data(), end, *value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end) {
    *error = "--interfaces " + Quoted(text) + " is not a whole number";
    return false;
  }
  return true;
}

bool KnownFlag(std::string_view name) {
  // Exact, case-sensitive match against the flag table, so "Poll" is unknown while "poll" is
  // known.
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
  // The name is everything before the first '='. Without '=', the flag is set to true; "usage=0"
  // clears it, and "usage=" or "poll=1=1" are refused because the value is not exactly 0 or 1.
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
  // An inline value may be empty and is taken as given; only the separate form can run out. The
  // next argument is taken whatever it looks like, so "--product --serial" makes "--serial" the
  // product.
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
  // Only attach accepts the options that describe a drive, and only the other verb, set, accepts
  // --action.
  const bool attach = command->verb == KvxsimVerb::kAttach;
  // For set, the serial was already taken from args[1], so this starts true; for attach, the reset
  // command has an empty serial, so --serial must appear.
  bool have_serial = !command->serial.empty();
  // Letters already given in this command, used to refuse a second volume on the same letter.
  std::set<wchar_t> letters;
  while (next < args.size()) {
    const std::string& arg = args[next++];
    if (!arg.starts_with("--")) {
      *error = "unexpected argument " + Quoted(arg);
      return false;
    }
    // Only the first '=' splits, so "--flag=usage=0" gives option "--flag" with the inline value
    // "usage=0".
    const size_t equals = arg.find('=');
    const std::string option = arg.substr(0, equals);
    std::optional<std::string> inline_value;
    if (equals != std::string::npos) inline_value = arg.substr(equals + 1);
    const bool known =
        option == "--flag" || option == "--panel" || option == "--old-driver" ||
        option == "--no-security-device" || option == "--fail" ||
        option == "--hid-manufacturer" || option == "--hid-serial" ||
        (attach && (option == "--serial" || option == "--product" ||
                    option == "--revision" || option == "--capacity" ||
                    option == "--volume" || option == "--interfaces")) ||
        (!attach && option == "--action");
    if (!known) {
      *error = "unknown option " + Quoted(option) + " for this command";
      return false;
    }
    // Switches never take the next argument, so "--old-driver 1" fails on the "1" as an unexpected
    // argument; "--old-driver=0" turns the switch off.
    if (option == "--old-driver" || option == "--no-security-device") {
      // A switch: on alone, or =0 / =1.
      if (inline_value && *inline_value != "0" && *inline_value != "1") {
        *error = option + " takes =0 or =1";
        return false;
      }
      (option == "--old-driver" ? command->old_driver
                                : command->no_security_device) =
          !inline_value || *inline_value == "1";
      continue;
    }
    std::string value;
    if (!TakeValue(args, &next, option, inline_value, &value, error)) {
      return false;
    }
    if (option == "--panel") {
      // Each choice sets both interface booleans, so a later --panel replaces an earlier one
      // entirely; "hid" gives no front panel and a HID interface.
      static constexpr struct {
        std::string_view name;
        bool front_panel;
        bool hid;
      } kPanels[] = {{"1394", true, false},
                     {"hid", false, true},
                     {"both", true, true},
                     {"none", false, false}};
      bool found = false;
      for (const auto& panel : kPanels) {
        if (panel.name != value) continue;
        command->front_panel_1394 = panel.front_panel;
        command->hid = panel.hid;
        found = true;
      }
      if (!found) {
        *error = "--panel takes 1394, hid, both or none, not " + Quoted(value);
        return false;
      }
    } else if (option == "--fail") {
      // usage-read and usage-write add up, so giving both fails reads and writes; none clears
      // both, and only what comes after it counts.
      if (value == "usage-read") {
        command->fail_usage_read = true;
      } else if (value == "usage-write") {
        command->fail_usage_write = true;
      } else if (value == "none") {
        command->fail_usage_read = false;
        command->fail_usage_write = false;
      } else {
        *error = "--fail takes usage-read, usage-write or none, not " +
                 Quoted(value);
        return false;
      }
    } else if (option == "--hid-manufacturer" || option == "--hid-serial") {
      std::wstring text;
      // An empty value is kept as an empty text, which the help describes as no manufacturer or no
      // serial string.
      if (!ParseOptionalText(option, value, kMaxHidStringUnits, &text, error)) {
        return false;
      }
      (option == "--hid-serial" ? command->hid_serial
                                : command->hid_manufacturer) = text;
    } else if (option == "--action") {
      std::wstring text;
      if (!ParseOptionalText(option, value, kActionTextLimit, &text, error)) {
        return false;
      }
      // Assigned even when empty, so an empty --action removes the action text.
      command->action = text;
    } else if (option == "--flag") {
      KvxsimFlagSetting setting;
      if (!ParseFlag(value, &setting, error)) return false;
      // Settings are appended in order with repeats kept, so "--flag poll --flag poll=0" records
      // both.
      command->flags.push_back(setting);
    } else if (option == "--serial") {
      // A second --serial is refused here; set never gets this far because --serial is not one of
      // its options.
      if (have_serial) {
        *error = "--serial is given twice";
        return false;
      }
      if (!ParseKvxsimSerial(value, &command->serial, error)) return false;
      have_serial = true;
    } else if (option == "--product") {
      std::wstring product;
      // Unlike the HID texts, the product may not be empty: ParseText refuses an empty value.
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
      // The capacity is stored in gigabytes and may have a fraction.
      if (!ParseCapacity(value, &capacity, error)) return false;
      command->capacity_gb = capacity;
    } else if (option == "--interfaces") {
      uint32_t interfaces = 0;
      if (!ParseInterfaces(value, &interfaces, error)) return false;
      command->interfaces = interfaces;
    } else if (option == "--volume") {
      SimulatedVolume volume;
      if (!ParseKvxsimVolume(value, &volume, error)) return false;
      // ParseKvxsimVolume has already upper-cased the letter, so "e:NTFS" followed by "E:FAT32" is
      // refused as the same letter given twice.
      if (!letters.insert(volume.letter).second) {
        *error = "volume letter " +
                 std::string(1, static_cast<char>(volume.letter)) +
                 ": is given twice";
        return false;
      }
      command->volumes.push_back(volume);
    }
  }
  // Checked only after every option is read, so "attach --product P" fails here and not sooner.
  if (!have_serial) {
    *error = "a serial number is needed (--serial S)";
    return false;
  }
  // A set that leaves all of these fields at their reset values is refused; "set S --fail none" or
  // "set S --old-driver=0" on its own leaves them all false or empty and fails.
  if (command->verb == KvxsimVerb::kSet && command->flags.empty() &&
      !command->front_panel_1394 && !command->old_driver &&
      !command->hid_manufacturer && !command->hid_serial && !command->action &&
      !command->no_security_device && !command->fail_usage_read &&
      !command->fail_usage_write) {
    *error =
        "set needs something to change (--flag NAME[=0|1], --panel, "
        "--action, ...)";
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
  // The limit counts UTF-16 units of the trimmed serial, while the message quotes the text as
  // given.
  if (Utf16Length(*serial) > kKvxsimMaxSerial) {
    *error = "serial number " + Quoted(text) + " is longer than " +
             std::to_string(kKvxsimMaxSerial) + " characters";
    return false;
  }
  // front() is only reached for a non-empty serial; "a/b", "x:y" and ".hidden" are all refused
  // here.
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
  // Always returns false, so each failure can be written as one return of bad(...).
  auto bad = [&](std::string_view why) {
    *error = "bad volume " + Quoted(text) + ": " + std::string(why) +
             " (expected a letter, ':' and NTFS, FAT32 or a partition type "
             "such as 0x0B)";
    return false;
  };
  // At least three bytes with ':' second, as in "E:x"; "E:" alone or "EE:NTFS" is refused.
  if (text.size() < 3 || text[1] != ':') return bad("no letter and ':'");
  const char letter = text[0];
  // The letter is one ASCII byte, so a first character that takes more than one byte in UTF-8
  // fails here.
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) {
    return bad("the drive letter must be A to Z");
  }
  std::wstring file_system;
  if (!DecodeStrict(text.substr(2), &file_system) || HasControl(file_system)) {
    return bad("unreadable file system name");
  }
  // The name is compared case-insensitively: "ntfs" gives 0x07, and "Fat32" gives 0x0C.
  const std::wstring upper = ToUpper(file_system);
  uint8_t type = 0;
  if (upper == L"NTFS") {
    type = 0x07;
  } else if (upper == L"FAT32") {
    type = 0x0C;
  } else if (upper.starts_with(L"0X") && upper.size() <= 4 &&
             upper.size() > 2) {
    unsigned value = 0;
    // The digits are read from the original bytes after "E:0x", which start at byte 4; "E:0x0B"
    // gives "0B", which is 11.
    const std::string_view digits = text.substr(4);
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(),
                                  value, 16);
    // from_chars accepts hex digits in either case; "0x00" is refused as zero, and a non-hex digit
    // leaves ptr short of the end.
    if (result.ec != std::errc() ||
        result.ptr != digits.data() + digits.size() || value == 0) {
      return bad("the partition type must be 0x01 to 0xFF");
    }
    // At most two hex digits, so the value is 1 to 0xFF and fits the byte.
    type = static_cast<uint8_t>(value);
  } else {
    return bad("unknown file system");
  }
  // The letter is stored upper-cased while the file system name keeps the user's spelling:
  // "e:ntfs" gives 'E', 0x07 and "ntfs".
  volume->letter =
      static_cast<wchar_t>(ToUpperChar(static_cast<wchar_t>(letter)));
  volume->partition_type = type;
  volume->file_system = file_system;
  return true;
}

bool ParseKvxsimCommand(const std::vector<std::string>& args,
                        KvxsimCommand* command, std::string* error) {
  *command = KvxsimCommand();
  // Every argument is scanned before the verb is looked at, so "attach --bogus --help" returns
  // help successfully, and so does "set S --action -h".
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
    // The verb is stored before the count is checked, so a failed parse still leaves the verb set.
    if (args.size() != 1) {
      *error = "list takes no arguments";
      return false;
    }
    return true;
  }
  if (verb == "detach") {
    command->verb = KvxsimVerb::kDetach;
    // Exactly "detach S"; the serial goes through the same checks as for attach.
    if (args.size() != 2) {
      *error = "detach takes one serial number";
      return false;
    }
    return ParseKvxsimSerial(args[1], &command->serial, error);
  }
  if (verb == "set") {
    command->verb = KvxsimVerb::kSet;
    // The serial is the first argument after set; options start at index 2.
    if (args.size() < 2 || args[1].starts_with("--")) {
      *error = "set needs a serial number first";
      return false;
    }
    if (!ParseKvxsimSerial(args[1], &command->serial, error)) return false;
    return ParseOptions(args, 2, command, error);
  }
  if (verb == "attach") {
    command->verb = KvxsimVerb::kAttach;
    // attach has no positional serial; its options start right after the verb, and the serial
    // comes from --serial.
    return ParseOptions(args, 1, command, error);
  }
  if (verb == "press" || verb == "hid-detach") {
    command->verb =
        verb == "press" ? KvxsimVerb::kPress : KvxsimVerb::kHidDetach;
    // The serial is validated before the count, so "press a/b c" reports the bad serial first.
    if (!ParseNameVerb(args, command, error)) return false;
    if (args.size() != 2) {
      *error = verb + " takes one name";
      return false;
    }
    return true;
  }
  if (verb == "mirror-fail") {
    command->verb = KvxsimVerb::kMirrorFail;
    if (!ParseNameVerb(args, command, error)) return false;
    // Only --clear may follow, and it may repeat without harm.
    for (size_t i = 2; i < args.size(); ++i) {
      if (args[i] != "--clear") {
        *error = "unexpected argument " + Quoted(args[i]);
        return false;
      }
      command->clear = true;
    }
    return true;
  }
  if (verb == "usage") {
    command->verb = KvxsimVerb::kUsage;
    if (args.size() < 2 || args[1].starts_with("--")) {
      *error = "usage needs a serial number first";
      return false;
    }
    if (!ParseKvxsimSerial(args[1], &command->serial, error)) return false;
    // "usage S" alone shows the record.
    if (args.size() == 2) return true;
    // Exactly one of --dump or --load, followed by a non-empty file name; no file is opened here.
    if (args.size() != 4 || (args[2] != "--dump" && args[2] != "--load") ||
        args[3].empty()) {
      *error = "usage takes --dump FILE or --load FILE, nothing else";
      return false;
    }
    (args[2] == "--dump" ? command->dump_file : command->load_file) = args[3];
    return true;
  }
  if (verb == "panel-input") {
    command->verb = KvxsimVerb::kPanelInput;
    if (!ParseNameVerb(args, command, error)) return false;
    // The value is decimal or 0x hex up to 0xFFFFFFFF; "0x8000" becomes 32768.
    if (args.size() != 3 ||
        !ParseNumberText(args[2], 0xFFFFFFFF, &command->panel_value)) {
      *error = "panel-input takes a serial number and a 32-bit value";
      return false;
    }
    return true;
  }
  if (verb == "hid-report") {
    command->verb = KvxsimVerb::kHidReport;
    if (!ParseNameVerb(args, command, error)) return false;
    for (size_t i = 2; i < args.size(); ++i) {
      uint32_t byte = 0;
      // Each byte is decimal or 0x hex up to 0xFF, so "255" and "0xff" give the same byte.
      if (!ParseNumberText(args[i], 0xFF, &byte)) {
        *error = "report byte " + Quoted(args[i]) + " is not 0 to 0xFF";
        return false;
      }
      command->report.push_back(static_cast<uint8_t>(byte));
    }
    // Reached after all bytes are parsed, so "hid-report S" with no bytes is refused here.
    if (command->report.empty() || command->report.size() > 255) {
      *error = "hid-report takes 1 to 255 bytes";
      return false;
    }
    return true;
  }
  if (verb == "console") {
    command->verb = KvxsimVerb::kConsole;
    if (args.size() > 2) {
      *error = "console takes at most one session number";
      return false;
    }
    if (args.size() == 2) {
      uint32_t id = 0;
      // "0" is taken literally and leaves id at 0; any other text must pass
      // ParseSimulatedSessionId. Without an argument, console_session keeps its reset value.
      if (args[1] != "0" && !posix::ParseSimulatedSessionId(args[1], &id)) {
        *error =
            "console takes a session number (1 to 4294967294, or 0 for "
            "none), not " +
            Quoted(args[1]);
        return false;
      }
      command->console_session = id;
    }
    return true;
  }
  if (verb == "broadcast") {
    command->verb = KvxsimVerb::kBroadcast;
    if (!ParseNameVerb(args, command, error)) return false;
    // Options come as separate pairs, with no "=" form; "--code=5" is an unknown option. A
    // repeated option keeps its last value.
    for (size_t i = 2; i < args.size(); i += 2) {
      const std::string& option = args[i];
      if (i + 1 >= args.size()) {
        *error = option + " needs a value";
        return false;
      }
      const std::string& value = args[i + 1];
      if (option == "--code") {
        // The code is decimal or 0x hex up to 0xFFFF; "0x402" becomes 1026.
        if (!ParseNumberText(value, 0xFFFF, &command->broadcast_code)) {
          *error = "--code takes 0 to 0xFFFF, not " + Quoted(value);
          return false;
        }
      } else if (option == "--type") {
        if (!ParseNumberText(value, 0xFFFFFFFF, &command->broadcast_type)) {
          *error = "--type takes a 32-bit number, not " + Quoted(value);
          return false;
        }
      } else if (option == "--name") {
        // Up to the whole field, so that a name without its end can be sent.
        if (value.size() > 60 || value.find('\0') != std::string::npos) {
          *error = "--name takes at most 60 bytes";
          return false;
        }
        command->broadcast_name = value;
      } else if (option == "--raw") {
        // Only the file name is stored here; the file is not opened or checked at this point.
        command->broadcast_raw = value;
      } else {
        *error = "broadcast takes --code, --name, --type and --raw, not " +
                 Quoted(option);
        return false;
      }
    }
    return true;
  }
  if (verb == "hid-attach") {
    command->verb = KvxsimVerb::kHidAttach;
    if (!ParseNameVerb(args, command, error)) return false;
    // Options come in pairs: a name and its text.
    for (size_t i = 2; i < args.size(); i += 2) {
      const std::string& option = args[i];
      // Every option needs a following value, so a trailing option without text fails with the
      // same message as an unknown one.
      if ((option != "--manufacturer" && option != "--serial-string") ||
          i + 1 >= args.size()) {
        *error = "hid-attach takes --manufacturer M and --serial-string T";
        return false;
      }
      std::wstring text;
      // An empty text is allowed and stored as an empty string; a repeated option keeps its last
      // text.
      if (!ParseOptionalText(option, args[i + 1], kMaxHidStringUnits, &text,
                             error)) {
        return false;
      }
      (option == "--manufacturer" ? command->manufacturer
                                  : command->serial_string) = text;
    }
    return true;
  }
  *error = "unknown command " + Quoted(verb);
  return false;
}

std::string KvxsimUsage() {
  // One string with embedded newlines, printed as it stands.
  return "Usage: kvxsim COMMAND ...\n"
         "Simulates Tapstone drives for the suite under $KORVEX_ROOT/devices.\n"
         "\n"
         "  kvxsim attach --serial S [--product P] [--revision R]\n"
         "                [--capacity GB] [--volume E:NTFS]...\n"
         "                [--flag NAME[=0|1]]... [--interfaces N]\n"
         "                [--panel 1394|hid|both|none] [--old-driver]\n"
         "                [--hid-manufacturer M] [--hid-serial T]\n"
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
         "  kvxsim set S [--flag NAME[=0|1]]... [--panel P] [--old-driver]\n"
         "                [--hid-manufacturer M] [--hid-serial T] [--action "
         "A]\n"
         "                [--no-security-device[=0|1]]\n"
         "                [--fail usage-read|usage-write|none]\n"
         "      Changes drive S, attached or not. --action sets the text\n"
         "      that the button starts (a program, a document,\n"
         "      KORVEX TAPSTONE BACKUP or KORVEX TAPSTONE SYNC); an empty\n"
         "      text removes it. A drive with flag usage keeps its usage\n"
         "      record in data block 1, reached through its security device\n"
         "      (--no-security-device: it has none, only the library's\n"
         "      discrete command reaches it); --fail usage-read or\n"
         "      usage-write makes every read or write of it fail (none: no\n"
         "      longer). attach takes these two options too.\n"
         "  kvxsim usage S [--dump FILE | --load FILE]\n"
         "      Shows the usage record of drive S field by field, with\n"
         "      whether its checksums are valid; --dump writes its 512\n"
         "      bytes to FILE, --load stores the 512 bytes of FILE as the\n"
         "      record (any other size is refused and nothing changes).\n"
         "  kvxsim press S\n"
         "      Presses the button of attached drive S: a polled drive\n"
         "      (flag poll) latches the press for the next status read,\n"
         "      else its 1394 front panel or its HID interface reports it.\n"
         "  kvxsim mirror-fail S [--clear]\n"
         "      Drive S reports a failed mirror (--clear: a sound one).\n"
         "  kvxsim panel-input S VALUE\n"
         "      Sends a raw 32-bit panel-input value (0x8000: the button).\n"
         "  kvxsim hid-report S BYTE...\n"
         "      Sends a raw input report to the HID interface of S.\n"
         "  kvxsim hid-attach NAME [--manufacturer M] [--serial-string T]\n"
         "  kvxsim hid-detach NAME\n"
         "      A HID device of another kind arrives or leaves.\n"
         "  kvxsim console [ID]\n"
         "      Gives the console to simulated session ID (0: to none), as\n"
         "      fast user switching would; programs started with\n"
         "      KORVEX_SESSION_ID set see it. Without ID, prints the session\n"
         "      that has the console (0: none). The sessions' users are the\n"
         "      lines of $KORVEX_ROOT/run/users: name, uid, home and\n"
         "      sessions (2,5 or -), separated by tabs.\n"
         "  kvxsim broadcast S [--code N] [--name TEXT] [--type N]\n"
         "                   [--raw FILE]\n"
         "      The drive driver's broadcast of a button press of S, as a\n"
         "      device event with its 350-byte data block: event name\n"
         "      KVX\\Event, code 0x402, device type 0 and the path of S's\n"
         "      disk interface unless the options say otherwise; --raw\n"
         "      sends the bytes of FILE (1 to 4096) as the whole block.\n"
         "      Attach writes each interface's DeviceClasses key, whose\n"
         "      DeviceInstance ends in the serial number and \"_00\".\n"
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
         "Button interfaces (--panel): a 1394 front panel, a HID interface\n"
         "(manufacturer Korvex unless --hid-manufacturer says otherwise, an\n"
         "empty text for none), both or none (the default); --old-driver\n"
         "gives the front panel a driver that does not support reserving.\n"
         "Serial numbers: 1 to 20 characters, blanks around them dropped.\n"
         "\n"
         "Exit status: 0 done, 1 the change was refused or failed, 2 bad\n"
         "command line.\n";
}

}  // namespace korvex
