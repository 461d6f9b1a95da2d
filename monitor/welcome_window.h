// The first-run welcome: the monitor's otherwise hidden main window shows
// itself once after installation and asks the user to connect the drive
// and press its button.
#ifndef KORVEX_MONITOR_WELCOME_WINDOW_H_
#define KORVEX_MONITOR_WELCOME_WINDOW_H_

#include <memory>
#include <string>

#include "monitor/monitor_strings.h"

namespace korvex {

inline constexpr uint32_t kStrWelcome = 61222;
inline constexpr uint32_t kStrConnectDrive = 61223;
inline constexpr uint32_t kStrAdvancedFeatures = 61224;
inline constexpr uint32_t kStrWelcomeCancel = 61225;

struct WelcomeTexts {
  std::wstring title;     // string 61226
  std::wstring welcome;   // 61222
  std::wstring connect;   // 61223
  std::wstring advanced;  // 61224
  std::wstring button;    // 61225, the button's caption
  std::wstring language;  // chooses the labels' font
  // The language library's pictures; none: the built-in ones.
  std::shared_ptr<const LanguageBitmaps> bitmaps = nullptr;
};

WelcomeTexts WelcomeTextsFor(const MonitorStrings& strings);

class WelcomeWindow {
 public:
  virtual ~WelcomeWindow() = default;
  // Shows the window and returns at once; its button or Alt+F4 hides it
  // for good. Called on the event loop's thread.
  virtual void Show(const WelcomeTexts& texts) = 0;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_WELCOME_WINDOW_H_
