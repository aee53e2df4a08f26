#pragma once
// Borderless full-screen games on macOS. Native full screen needs nothing: the stage panels join no other
// application's full-screen Space, so they are not there. A game that instead covers a screen with a plain
// window is found on every Space change, every change of the active application and on a slow timer.
#include <functional>
#include <memory>

#include "host/host.h"

namespace wispkins::macos {

// Starts the watch; main thread. `report` hears the first finding at once and then each change, on the main
// thread. Dropping the returned object ends the watch.
std::shared_ptr<void> watch_borderless_fullscreen(std::function<void(const FullscreenReport&)> report);

}  // namespace wispkins::macos
