/*
 * Keeps a fixed array of serial numbers whose mirror failure was reported, guarded by one mutex,
 * with empty strings marking free entries. It also builds the diagnostic code shown for a failure
 * from a serial number's first eight characters.
 */
#include "monitor/mirror_error_list.h"

#include <algorithm>
#include <cstdio>

namespace korvex {
namespace {

// An entry keeps what the drive record's serial field holds.
constexpr size_t kSerialChars = 20;

}  // namespace

bool MirrorErrorList::Register(std::wstring_view serial) {
  // Truncated to 20 characters as Contains does, so a longer serial still matches its own entry.
  const std::wstring key(serial.substr(0, kSerialChars));
  // An empty key would look like a free entry, so it is never stored.
  if (key.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(entries_.begin(), entries_.end(), key) != entries_.end()) {
    return false;
  }
  auto free = std::find(entries_.begin(), entries_.end(), std::wstring());
  // When all 100 entries are taken, a new drive gets no report until Prune frees one.
  if (free == entries_.end()) return false;
  *free = key;
  return true;
}

void MirrorErrorList::Prune(const std::vector<std::wstring>& present) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::wstring& entry : entries_) {
    if (entry.empty()) continue;
    // An empty present list clears every entry.
    if (std::find(present.begin(), present.end(), entry) == present.end()) {
      entry.clear();
    }
  }
}

bool MirrorErrorList::Contains(std::wstring_view serial) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(entries_.begin(), entries_.end(),
                   serial.substr(0, kSerialChars)) != entries_.end();
}

std::wstring FormatDiagnosticCode(std::wstring_view serial,
                                  std::wstring_view drive_text,
                                  std::wstring_view partitions_label,
                                  std::wstring_view serial_label) {
  auto code_at = [&](size_t i) -> uint32_t {
    if (i >= serial.size()) return 0;
    // A to Z only, whatever locale a toolkit has set: the code a user
    // quotes must not depend on the desktop's language.
    const wchar_t c = serial[i];
    return static_cast<uint16_t>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
  };
  const uint32_t p1 = (code_at(0) + code_at(7)) & 0xFFFF;
  const uint32_t p2 = (code_at(1) + code_at(6)) & 0xFFFF;
  const uint32_t p3 = (code_at(2) + code_at(5)) & 0xFFFF;
  // Bits 4 and 0 of p1 and of p2 give x, from its low bit up: p1 bit 4, p1 bit 0, p2 bit 4, p2 bit
  // 0.
  const uint32_t x = ((p1 >> 4) & 1) | ((p1 & 1) << 1) |
                     (((p2 >> 4) & 1) << 2) | ((p2 & 1) << 3);
  char code[40];
  // For "AB12345678": p1 = 'a'+'6' = 0x97, p2 = 'b'+'5' = 0x97, p3 = '1'+'4' = 0x65, x = 0xF,
  // giving "9797656F". The digits are not padded, so the code's length varies.
  std::snprintf(code, sizeof code, "%X%X%X6%X", p1, p2, p3, x);
  std::wstring text(code, code + std::char_traits<char>::length(code));
  text += L"\n";
  text += partitions_label;
  text += L" ";
  text += drive_text;
  text += L"\n";
  text += serial_label;
  text += L" ";
  text += serial;
  return text;
}

}  // namespace korvex
