// The pictures of the monitor's windows by number, built into the program
// (drawn by scripts/draw-monitor-bitmaps).
#ifndef KORVEX_MONITOR_QT_MONITOR_BITMAPS_H_
#define KORVEX_MONITOR_QT_MONITOR_BITMAPS_H_

#include <QImage>
#include <QPixmap>

namespace korvex {

inline constexpr int kBitmapBackground = 142;
inline constexpr int kBitmapWelcomePicture = 143;
inline constexpr int kBitmapButtonUp = 144;
inline constexpr int kBitmapButtonFocus = 145;
inline constexpr int kBitmapButtonDisabled = 146;
inline constexpr int kBitmapButtonDown = 147;
inline constexpr int kBitmapCodePanel = 151;

// A null image for a number that has no picture.
QImage MonitorBitmap(int id);

}  // namespace korvex

#endif  // KORVEX_MONITOR_QT_MONITOR_BITMAPS_H_
