// The pictures a language library may carry in place of the monitor's
// built-in ones, by the same numbers. The windows' layouts stay as built:
// a picture stands in only where it has the built-in one's size.
//
// A language library may export kLanguageBitmapTableSymbol beside its
// string table: an array of LanguageBitmap entries, ended by one with id 0,
// each pointing at the bytes of one PNG file. A library without it keeps
// the built-in pictures.
#ifndef KORVEX_MONITOR_LANGUAGE_BITMAPS_H_
#define KORVEX_MONITOR_LANGUAGE_BITMAPS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace korvex {

struct LanguageBitmap {
  uint32_t id;
  const unsigned char* png;  // the bytes of a PNG file
  uint32_t size;             // how many bytes `png` holds
};
inline constexpr char kLanguageBitmapTableSymbol[] = "TapstoneBitmapTable";

// A library's table is outside input: an entry larger than this is left
// out, and no more entries than this are read when no id 0 comes first.
inline constexpr uint32_t kMaxLanguageBitmapSize = 4u << 20;
inline constexpr size_t kMaxLanguageBitmapEntries = 4096;

// Whether a library's picture can stand in for the built-in picture of its
// number; only the windows' side can decode a picture.
class BitmapCheck {
 public:
  virtual ~BitmapCheck() = default;
  // Empty when `png` can stand in for the built-in picture `id`; else why
  // not, for the log.
  virtual std::wstring Refusal(uint32_t id,
                               std::span<const uint8_t> png) const = 0;
};

// The pictures that a language library gives, each its own copy of the
// bytes. Read once at start-up and never changed after, so any thread may
// look one up.
class LanguageBitmaps {
 public:
  // Keeps the pictures of `table` that `check` accepts; a number given
  // twice keeps the last one accepted. Returns one log line for each entry
  // left out, and one when the table has no end within
  // kMaxLanguageBitmapEntries.
  std::vector<std::wstring> Read(const LanguageBitmap* table,
                                 const BitmapCheck& check);

  // The PNG bytes of picture `id`; empty when the library gave none.
  std::span<const uint8_t> Find(uint32_t id) const;
  bool empty() const { return pictures_.empty(); }

 private:
  std::map<uint32_t, std::vector<uint8_t>> pictures_;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_LANGUAGE_BITMAPS_H_
