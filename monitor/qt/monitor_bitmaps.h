// The pictures of the monitor's windows by number: built into the program
// (drawn by scripts/draw-monitor-bitmaps), and a language library's in
// their place where one fits.
#ifndef KORVEX_MONITOR_QT_MONITOR_BITMAPS_H_
#define KORVEX_MONITOR_QT_MONITOR_BITMAPS_H_

#include <QImage>
#include <QPixmap>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "monitor/language_bitmaps.h"

namespace korvex {

inline constexpr int kBitmapBackground = 142;
inline constexpr int kBitmapWelcomePicture = 143;
inline constexpr int kBitmapButtonUp = 144;
inline constexpr int kBitmapButtonFocus = 145;
inline constexpr int kBitmapButtonDisabled = 146;
inline constexpr int kBitmapButtonDown = 147;
inline constexpr int kBitmapCodePanel = 151;

// The built-in picture `id`; a null image for a number that has none.
QImage MonitorBitmap(int id);

// The picture `id` for a window: the language library's when `language`
// has one that can stand in for the built-in one, else the built-in one.
// `language` may be null.
QImage MonitorBitmap(int id, const LanguageBitmaps* language);

// Why `png` cannot stand in for the built-in picture `id`: no built-in
// picture has that number, the bytes are no PNG picture that decodes, or
// its size differs (the windows' controls sit at fixed places and their
// shape is cut from the background). Empty when it can; then `image`, when
// given, holds the decoded picture.
std::wstring LanguageBitmapRefusal(int id, std::span<const uint8_t> png,
                                   QImage* image = nullptr);

// The check that start-up applies to a language library's pictures.
std::unique_ptr<BitmapCheck> NewQtBitmapCheck();

}  // namespace korvex

#endif  // KORVEX_MONITOR_QT_MONITOR_BITMAPS_H_
