/*
 * Converts between row-major vectors of 0x00RRGGBB pixels and PNG files through QImage: writing
 * forces the alpha byte opaque and reading strips it again, so a picture written here reads back
 * as the same values.
 */
#include "platform/qt/png_file.h"

#include <QImage>
#include <QString>

namespace korvex::qt {

bool WritePng(const std::string& path, int width, int height,
              const std::vector<uint32_t>& pixels) {
  // The product is taken in size_t so that large sizes cannot overflow int; a 2 x 3 picture needs
  // exactly 6 pixels.
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<size_t>(width) * height) {
    return false;
  }
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      line[x] = 0xFF000000u | pixels[static_cast<size_t>(y) * width + x];
    }
  }
  return image.save(QString::fromStdString(path), "PNG");
}

bool ReadPng(const std::string& path, int* width, int* height,
             std::vector<uint32_t>* pixels) {
  QImage image;
  if (!image.load(QString::fromStdString(path), "PNG")) return false;
  // Whatever format the file decodes to, one 32-bit QRgb per pixel is then read from each line.
  image = image.convertToFormat(QImage::Format_RGB32);
  *width = image.width();
  *height = image.height();
  // The outputs are left untouched when the load fails.
  pixels->clear();
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      pixels->push_back(line[x] & 0x00FFFFFFu);
    }
  }
  return true;
}

}  // namespace korvex::qt
