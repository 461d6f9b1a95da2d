/*
 * Copies a language library's picture table into a map keyed by id, stopping at an entry with id 0
 * or after kMaxLanguageBitmapEntries entries. Each entry left out gets one log line, and Find
 * hands back a view of the stored copy.
 */
#include "monitor/language_bitmaps.h"

namespace korvex {
namespace {

// Builds the log line for an entry left out, naming its id and the reason.
std::wstring NotUsed(uint32_t id, const std::wstring& why) {
  return L"Language bitmap " + std::to_wstring(id) + L" not used: " + why +
         L"; the built-in one stands in";
}

}  // namespace

std::vector<std::wstring> LanguageBitmaps::Read(const LanguageBitmap* table,
                                                const BitmapCheck& check) {
  std::vector<std::wstring> log;
  if (table == nullptr) return log;
  for (size_t at = 0;; ++at) {
    // Checked before table[at] is read, so at most kMaxLanguageBitmapEntries entries are ever
    // touched: entry 4096 is never read even when it is an end.
    if (at == kMaxLanguageBitmapEntries) {
      log.push_back(L"Language bitmap table has no end within " +
                    std::to_wstring(kMaxLanguageBitmapEntries) +
                    L" entries; the rest is not read");
      break;
    }
    const LanguageBitmap& entry = table[at];
    if (entry.id == 0) break;
    // Refused before the size limit and the check, so the check is never called with a null or
    // empty span.
    if (entry.png == nullptr || entry.size == 0) {
      log.push_back(NotUsed(entry.id, L"no bytes"));
      continue;
    }
    if (entry.size > kMaxLanguageBitmapSize) {
      log.push_back(NotUsed(
          entry.id, std::to_wstring(entry.size) + L" bytes, more than " +
                        std::to_wstring(kMaxLanguageBitmapSize)));
      continue;
    }
    const std::span<const uint8_t> png(entry.png, entry.size);
    const std::wstring refusal = check.Refusal(entry.id, png);
    if (!refusal.empty()) {
      log.push_back(NotUsed(entry.id, refusal));
      continue;
    }
    // assign replaces an earlier copy for the same id, so the last accepted entry wins and a
    // refused later one leaves it in place.
    pictures_[entry.id].assign(png.begin(), png.end());
  }
  return log;
}

std::span<const uint8_t> LanguageBitmaps::Find(uint32_t id) const {
  auto it = pictures_.find(id);
  // Unknown id gives an empty span; id 0 is never stored, so Find(0) is always empty.
  if (it == pictures_.end()) return {};
  return it->second;
}

}  // namespace korvex
