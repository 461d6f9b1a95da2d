/*
 * Turns a SimulatedDrive into its state-file text and back. FormatSimulatedDrive writes the format
 * line first, then every known field in a fixed order: one line per flag of kSimulatedFlagNames,
 * the optional lines only where they differ from their defaults, written blocks as hex, and the
 * kept unknown lines last, escaping each value. ParseSimulatedDrive walks the lines in turn and
 * requires the format line before any other key. It fills a local drive and copies it to the
 * caller only once the whole text is accepted, so a refused file leaves *drive untouched. Keys it
 * does not know go to extra in file order, which is how they survive a round trip.
 */
#include "devices/simulated/simulated_drive_format.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <system_error>

#include "platform/text.h"

namespace korvex {
namespace {

// Only backslash, LF and CR are escaped, which keeps each value on one line: "two\nlines" becomes
// two\\nlines. Every other byte, '=' included, is kept as is, since the parser splits at the first
// '='.
std::string Escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The inverse of Escape. A backslash at the very end, or one followed by anything but a backslash,
// n or r (as in a\q), makes the whole value unreadable.
std::optional<std::string> Unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::string FormatDouble(double value) {
  char text[64];
  // to_chars with no format gives the shortest text that reads back to the same double, so 931.5
  // stays "931.5" and 500 gives "500"; 64 characters hold any such text.
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

template <typename T>
bool ParseNumber(std::string_view text, T* value, int base = 10) {
  const char* end = text.data() + text.size();
  std::from_chars_result result;
  if constexpr (std::is_floating_point_v<T>) {
    result = std::from_chars(text.data(), end, *value);
  } else {
    result = std::from_chars(text.data(), end, *value, base);
  }
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// Only "0" and "1"; "yes" or "on" are refused and leave *value as it was.
bool ParseBool(std::string_view text, bool* value) {
  if (text == "0" || text == "1") {
    *value = text == "1";
    return true;
  }
  return false;
}

// "E 07 NTFS": letter, partition type in hex, file system (may be empty).
bool ParseVolume(std::string_view text, SimulatedVolume* volume) {
  // The shortest accepted form is a letter, a blank and two characters, as in "G 0B".
  if (text.size() < 4 || text[1] != ' ') return false;
  const char letter = text[0];
  // Uppercase only: "e 07 NTFS" is refused.
  if (letter < 'A' || letter > 'Z') return false;
  std::string_view rest = text.substr(2);
  const size_t blank = rest.find(' ');
  const std::string_view type = rest.substr(0, blank);
  unsigned int partition_type = 0;
  // One or two hex digits of either case, and not zero: "00" and "107" are both refused.
  if (type.size() > 2 || !ParseNumber(type, &partition_type, 16) ||
      partition_type == 0) {
    return false;
  }
  volume->letter = static_cast<wchar_t>(letter);
  volume->partition_type = static_cast<uint8_t>(partition_type);
  // No blank after the type means no file system, so "G 0B" gives an empty name; everything after
  // the first blank, blanks included, is the name.
  volume->file_system = blank == std::string_view::npos
                            ? std::wstring()
                            : DecodeUtf8(rest.substr(blank + 1));
  return true;
}

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Read as unsigned so that bytes of 0x80 and above index the table within range: 'K' gives
    // "4b" and '\xff' gives "ff".
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

bool ParseHex(std::string_view hex, std::string* bytes) {
  // Odd-length text is refused before anything is written. Each pair must be two hex digits, so
  // "zz" fails.
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (!ParseNumber(hex.substr(i, 2), &value, 16)) return false;
    bytes->push_back(static_cast<char>(value));
  }
  return true;
}

std::string_view LinkName(uint8_t code) {
  for (const SimulatedLinkName& link : kSimulatedLinkNames) {
    if (link.code == code) return link.name;
  }
  // A code not in kSimulatedLinkNames gives an empty name.
  return {};
}

}  // namespace

std::string FormatSimulatedDrive(const SimulatedDrive& drive) {
  std::string out;
  auto line = [&out](std::string_view key, std::string_view value) {
    // Only the value is escaped; keys, including those kept in extra, are written as they are.
    out.append(key).append("=").append(Escape(value)).append("\n");
  };
  // Written first, because the parser refuses any other key before it.
  line("format", std::to_string(kSimulatedDriveFormat));
  line("serial", EncodeUtf8(drive.serial));
  line("product", EncodeUtf8(drive.product));
  line("revision", EncodeUtf8(drive.revision));
  line("capacity_gb", FormatDouble(drive.capacity_gb));
  line("interfaces", std::to_string(drive.interface_count));
  line("attached", drive.attached ? "1" : "0");
  line("attach_order", std::to_string(drive.attach_order));
  for (const SimulatedVolume& volume : drive.volumes) {
    char head[8];
    // At most 1 + 1 + 2 + 1 characters plus the terminator, since a uint8_t needs no more than two
    // hex digits: 'E' and 0x07 give "E 07 ".
    std::snprintf(head, sizeof head, "%c %02X ",
                  static_cast<char>(volume.letter),
                  static_cast<unsigned>(volume.partition_type));
    line("volume", head + EncodeUtf8(volume.file_system));
  }
  for (const SimulatedFlagName& flag : kSimulatedFlagNames) {
    // Every flag is written, 0 or 1, in the table's order, through its member pointer.
    line("flag." + std::string(flag.name),
         drive.flags.*flag.member ? "1" : "0");
  }
  line("panel.1394", drive.panel.front_panel_1394 ? "1" : "0");
  line("panel.old_driver", drive.panel.old_driver ? "1" : "0");
  line("panel.hid", drive.panel.hid ? "1" : "0");
  line("hid.manufacturer", EncodeUtf8(drive.panel.hid_manufacturer));
  line("hid.serial", EncodeUtf8(drive.panel.hid_serial));
  line("latched_presses", std::to_string(drive.latched_presses));
  line("mirror_failed", drive.mirror_failed ? "1" : "0");
  line("temperature", std::to_string(drive.temperature));
  // One line per entry, in the stored order; the parser appends them back in the same order.
  for (uint8_t link : drive.links) line("link", LinkName(link));
  // Written only where they differ from the default, so that the files of
  // drives that never had them stay as they were.
  if (!drive.security_device) line("security_device", "0");
  if (drive.fail_usage_read) line("fail.usage-read", "1");
  if (drive.fail_usage_write) line("fail.usage-write", "1");
  // std::map yields the blocks by ascending number.
  for (const auto& [number, bytes] : drive.blocks) {
    line("block." + std::to_string(number), HexOf(bytes));
  }
  // Written last, so unknown lines follow all the known ones.
  for (const auto& [key, value] : drive.extra) line(key, value);
  return out;
}

Win32Error ParseSimulatedDrive(std::string_view text, SimulatedDrive* drive,
                               std::string* reason) {
  SimulatedDrive parsed;
  bool have_format = false;
  bool have_serial = false;
  int line_number = 0;
  auto fail = [&](std::string_view what) {
    *reason = "line " + std::to_string(line_number) + ": " + std::string(what);
    return kErrorInvalidData;
  };
  while (!text.empty()) {
    // Counted for every line, blank and comment lines included, so the number matches the file.
    ++line_number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is taken whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Accepts CRLF endings by dropping one trailing CR.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    // Splits at the first '=', so the value may hold further '=' characters. An empty key is
    // refused; an empty value is not.
    if (equals == std::string_view::npos || equals == 0) {
      return fail("not a key=value line");
    }
    const std::string key(line.substr(0, equals));
    const std::optional<std::string> value = Unescape(line.substr(equals + 1));
    if (!value) return fail("bad escape in the value of " + key);
    // The format line must come before every other key.
    if (!have_format && key != "format") {
      return fail("the file does not start with its format line");
    }
    if (key == "format") {
      int format = 0;
      if (!ParseNumber(*value, &format)) return fail("bad format number");
      // Any other number, older or newer, is refused.
      if (format != kSimulatedDriveFormat) {
        return fail("format " + *value + " is not " +
                    std::to_string(kSimulatedDriveFormat) +
                    ", the one this program reads");
      }
      have_format = true;
    } else if (key == "serial") {
      parsed.serial = DecodeUtf8(*value);
      // A later serial line replaces an earlier one. An empty serial leaves the file without one,
      // which is refused at the end.
      have_serial = !parsed.serial.empty();
    } else if (key == "product") {
      parsed.product = DecodeUtf8(*value);
    } else if (key == "revision") {
      parsed.revision = DecodeUtf8(*value);
    } else if (key == "capacity_gb") {
      if (!ParseNumber(*value, &parsed.capacity_gb)) {
        return fail("bad capacity");
      }
    } else if (key == "interfaces") {
      if (!ParseNumber(*value, &parsed.interface_count)) {
        return fail("bad interface count");
      }
    } else if (key == "attached") {
      if (!ParseBool(*value, &parsed.attached)) return fail("bad attached");
    } else if (key == "attach_order") {
      if (!ParseNumber(*value, &parsed.attach_order)) {
        return fail("bad attach order");
      }
    } else if (key == "volume") {
      // Volumes, like links, accumulate in file order, while the scalar keys above just take their
      // last value.
      SimulatedVolume volume;
      if (!ParseVolume(*value, &volume)) return fail("bad volume");
      parsed.volumes.push_back(volume);
    } else if (key == "panel.1394") {
      if (!ParseBool(*value, &parsed.panel.front_panel_1394)) {
        return fail("bad value of " + key);
      }
    } else if (key == "panel.old_driver") {
      if (!ParseBool(*value, &parsed.panel.old_driver)) {
        return fail("bad value of " + key);
      }
    } else if (key == "panel.hid") {
      if (!ParseBool(*value, &parsed.panel.hid)) {
        return fail("bad value of " + key);
      }
    } else if (key == "hid.manufacturer") {
      parsed.panel.hid_manufacturer = DecodeUtf8(*value);
    } else if (key == "hid.serial") {
      parsed.panel.hid_serial = DecodeUtf8(*value);
    } else if (key == "latched_presses") {
      if (!ParseNumber(*value, &parsed.latched_presses)) {
        return fail("bad latched press count");
      }
    } else if (key == "mirror_failed") {
      if (!ParseBool(*value, &parsed.mirror_failed)) {
        return fail("bad value of " + key);
      }
    } else if (key == "temperature") {
      if (!ParseNumber(*value, &parsed.temperature)) {
        return fail("bad temperature");
      }
    } else if (key == "security_device") {
      if (!ParseBool(*value, &parsed.security_device)) {
        return fail("bad value of " + key);
      }
    } else if (key == "fail.usage-read") {
      if (!ParseBool(*value, &parsed.fail_usage_read)) {
        return fail("bad value of " + key);
      }
    } else if (key == "fail.usage-write") {
      if (!ParseBool(*value, &parsed.fail_usage_write)) {
        return fail("bad value of " + key);
      }
    } else if (key == "link") {
      bool known = false;
      // Codes are looked up by name in the table; its names are distinct, so there is at most one
      // match.
      for (const SimulatedLinkName& link : kSimulatedLinkNames) {
        if (link.name != *value) continue;
        parsed.links.push_back(link.code);
        known = true;
      }
      if (!known) return fail("unknown link " + *value);
    } else if (key.starts_with("block.")) {
      uint32_t number = 0;
      std::string bytes;
      // The number after "block." must be decimal and below kSimulatedDiscreteBlocks: "block.16"
      // and "block.x" are refused.
      if (!ParseNumber(std::string_view(key).substr(6), &number) ||
          number >= kSimulatedDiscreteBlocks) {
        return fail("bad block number in " + key);
      }
      // Exactly kSimulatedBlockBytes bytes, that is, twice as many hex digits; a repeated block
      // number keeps the last data.
      if (!ParseHex(*value, &bytes) || bytes.size() != kSimulatedBlockBytes) {
        return fail("the data of " + key + " is not " +
                    std::to_string(kSimulatedBlockBytes) + " bytes in hex");
      }
      parsed.blocks[number] = std::move(bytes);
    } else if (key.starts_with("flag.")) {
      const std::string_view name = std::string_view(key).substr(5);
      bool known = false;
      for (const SimulatedFlagName& flag : kSimulatedFlagNames) {
        if (flag.name != name) continue;
        if (!ParseBool(*value, &(parsed.flags.*flag.member))) {
          return fail("bad value of " + key);
        }
        known = true;
      }
      // An unknown flag name, such as flag.future, is kept under its full key rather than refused.
      if (!known) parsed.extra.emplace_back(key, *value);
    } else {
      // Every other unknown key is kept in order, so a later write gives it back.
      parsed.extra.emplace_back(key, *value);
    }
  }
  // Also catches a text made only of blank or comment lines.
  if (!have_format) return fail("empty file");
  if (!have_serial) return fail("no serial");
  *drive = std::move(parsed);
  return kErrorSuccess;
}

}  // namespace korvex
