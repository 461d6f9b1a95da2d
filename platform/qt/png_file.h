// Pictures written as PNG files, through Qt's image support (no
// application object needed).
#ifndef KORVEX_PLATFORM_QT_PNG_FILE_H_
#define KORVEX_PLATFORM_QT_PNG_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace korvex::qt {

// Writes width x height pixels, row by row, 0x00RRGGBB each. False when
// the file cannot be written.
bool WritePng(const std::string& path, int width, int height,
              const std::vector<uint32_t>& pixels);

// Reads a PNG file; false when it is not one.
bool ReadPng(const std::string& path, int* width, int* height,
             std::vector<uint32_t>* pixels);

}  // namespace korvex::qt

#endif  // KORVEX_PLATFORM_QT_PNG_FILE_H_
