// Single-instance claims on Linux: an exclusive flock on a file
// $KORVEX_ROOT/run/instance/<name>.<session>, held through a descriptor
// that stays open until the process ends. The session is KORVEX_SESSION_ID
// when set, else the login session (XDG_SESSION_ID), else "0".
#ifndef KORVEX_PLATFORM_POSIX_FLOCK_SINGLE_INSTANCE_H_
#define KORVEX_PLATFORM_POSIX_FLOCK_SINGLE_INSTANCE_H_

#include <memory>

#include "platform/single_instance.h"

namespace korvex::posix {

std::unique_ptr<SingleInstance> NewFlockSingleInstance();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_FLOCK_SINGLE_INSTANCE_H_
