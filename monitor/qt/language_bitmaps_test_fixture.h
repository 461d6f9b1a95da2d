// For the windows' tests: language pictures made in the test, and the
// German test library's, linked into the test binary.
#ifndef KORVEX_MONITOR_QT_LANGUAGE_BITMAPS_TEST_FIXTURE_H_
#define KORVEX_MONITOR_QT_LANGUAGE_BITMAPS_TEST_FIXTURE_H_

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "monitor/language_bitmaps.h"
#include "monitor/qt/monitor_bitmaps.h"

extern "C" const korvex::LanguageBitmap TapstoneBitmapTable[];

namespace korvex::testing {

// Lets every picture through, so that a window meets what start-up would
// have refused.
class AcceptingCheck : public BitmapCheck {
 public:
  std::wstring Refusal(uint32_t, std::span<const uint8_t>) const override {
    return {};
  }
};

// `image` as the bytes of a PNG file (or of another `format`).
inline std::vector<uint8_t> EncodedImage(const QImage& image,
                                         const char* format = "PNG") {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return {bytes.begin(), bytes.end()};
}

// The built-in picture `id` with every pixel's colour inverted: the same
// size, other colours everywhere.
inline QImage Inverted(int id) {
  QImage image = MonitorBitmap(id);
  image.invertPixels();
  return image;
}

// Pictures by number, kept unchecked.
inline std::shared_ptr<const LanguageBitmaps> UncheckedBitmaps(
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& pictures) {
  std::vector<LanguageBitmap> table;
  for (const auto& [id, bytes] : pictures) {
    table.push_back({id, bytes.data(), static_cast<uint32_t>(bytes.size())});
  }
  table.push_back({0, nullptr, 0});
  auto bitmaps = std::make_shared<LanguageBitmaps>();
  bitmaps->Read(table.data(), AcceptingCheck());
  return bitmaps;
}

// The German test library's pictures, read as start-up reads them.
inline std::shared_ptr<const LanguageBitmaps> GermanBitmaps() {
  auto bitmaps = std::make_shared<LanguageBitmaps>();
  bitmaps->Read(TapstoneBitmapTable, *NewQtBitmapCheck());
  return bitmaps;
}

// What `widget` shows in `place` (its own coordinates).
inline QImage Shown(QWidget& widget, QRect place) {
  return widget.grab(place).toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace korvex::testing

#endif  // KORVEX_MONITOR_QT_LANGUAGE_BITMAPS_TEST_FIXTURE_H_
