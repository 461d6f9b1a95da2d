/*
 * Chooses and checks the monitor's window pictures. Built-in pictures load from Qt resources by
 * number. A language library's PNG bytes replace one only when LanguageBitmapRefusal returns
 * empty. The refusal compares header sizes before it decodes anything, and both the window-side
 * overload and the start-up check from NewQtBitmapCheck use it. Every picture handed out is
 * converted to RGB32.
 */
#include "monitor/qt/monitor_bitmaps.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QString>

namespace korvex {
namespace {

// For 143 this gives ":/monitor/bitmaps/143.png". A number with no such resource gives a path
// QImage cannot load, so MonitorBitmap returns a null image.
QString BuiltInPath(int id) {
  return QStringLiteral(":/monitor/bitmaps/%1.png").arg(id);
}

std::wstring SizeText(QSize size) {
  return std::to_wstring(size.width()) + L"x" + std::to_wstring(size.height());
}

class QtBitmapCheck : public BitmapCheck {
 public:
  std::wstring Refusal(uint32_t id,
                       std::span<const uint8_t> png) const override {
    // A number beyond an int's range turns negative, which no picture has.
    return LanguageBitmapRefusal(static_cast<int>(id), png);
  }
};

}  // namespace

QImage MonitorBitmap(int id) {
  return QImage(BuiltInPath(id)).convertToFormat(QImage::Format_RGB32);
}

QImage MonitorBitmap(int id, const LanguageBitmaps* language) {
  // Zero and negative numbers skip the library lookup and go straight to the built-in picture.
  if (language != nullptr && id > 0) {
    const std::span<const uint8_t> png =
        language->Find(static_cast<uint32_t>(id));
    QImage image;
    // An empty span means the library has no picture under this number. The check runs here as
    // well, so a library read without one still cannot put a picture of another size into a
    // window.
    if (!png.empty() && LanguageBitmapRefusal(id, png, &image).empty()) {
      return image.convertToFormat(QImage::Format_RGB32);
    }
  }
  return MonitorBitmap(id);
}

std::wstring LanguageBitmapRefusal(int id, std::span<const uint8_t> png,
                                   QImage* image) {
  // Only the headers are read before the size is known to fit, so no
  // picture larger than the built-in one is ever decoded.
  const QSize built_in = QImageReader(BuiltInPath(id)).size();
  if (!built_in.isValid()) return L"no built-in picture has this number";
  QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(png.data()),
                              static_cast<qsizetype>(png.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  reader.setAutoDetectImageFormat(false);
  const QSize size = reader.size();
  if (!size.isValid()) return L"not a PNG picture";
  if (size != built_in) {
    return L"its size is " + SizeText(size) + L", not " + SizeText(built_in);
  }
  QImage decoded;
  // A truncated file can report a valid size in its header and still fail here.
  if (!reader.read(&decoded) || decoded.size() != built_in) {
    return L"does not decode";
  }
  // The caller's image is written only on success. On any refusal it is left untouched.
  if (image != nullptr) *image = std::move(decoded);
  return {};
}

std::unique_ptr<BitmapCheck> NewQtBitmapCheck() {
  return std::make_unique<QtBitmapCheck>();
}

}  // namespace korvex
