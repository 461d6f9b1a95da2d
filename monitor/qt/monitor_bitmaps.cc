#include "monitor/qt/monitor_bitmaps.h"

#include <QString>

namespace korvex {

QImage MonitorBitmap(int id) {
  return QImage(QStringLiteral(":/monitor/bitmaps/%1.png").arg(id))
      .convertToFormat(QImage::Format_RGB32);
}

}  // namespace korvex
