// A private X display for tests of window messages: an Xvfb server that
// picks a free display number itself and ends with the object.
#ifndef KORVEX_PLATFORM_TESTING_XVFB_DISPLAY_H_
#define KORVEX_PLATFORM_TESTING_XVFB_DISPLAY_H_

#include <memory>
#include <string>

#include "platform/testing/peer_process.h"

namespace korvex::testing {

class XvfbDisplay {
 public:
  // Null, with the reason in *why_not, when Xvfb is not installed or did
  // not come up within ten seconds.
  // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH.
  static std::unique_ptr<XvfbDisplay> Start(
      std::string* why_not, const std::string& screen = "320x240x24");

  // The display's name for DISPLAY (":42").
  const std::string& name() const { return name_; }

 private:
  XvfbDisplay(std::unique_ptr<PeerProcess> server, std::string name)
      : server_(std::move(server)), name_(std::move(name)) {}

  std::unique_ptr<PeerProcess> server_;
  std::string name_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_XVFB_DISPLAY_H_
