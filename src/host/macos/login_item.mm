// Starting at login: the app itself as the user's login item, which the system lists in its settings where
// the user can also switch it off. The registration belongs to the system, so every read asks it again.
#import <ServiceManagement/ServiceManagement.h>

#include "host/macos/host_impl.h"

namespace wispkins::macos {

namespace {

constexpr const char* kTooOld = "starting at login needs macOS 13 or later";

std::string reason(NSError* error) {
  return error ? text_of(error.localizedDescription) : std::string("the system gave no reason");
}

}  // namespace

Result<bool> MacHost::start_at_login() {
  if (@available(macOS 13.0, *)) {
    // Waiting for the user's approval starts nothing yet, so it reads as off.
    return SMAppService.mainAppService.status == SMAppServiceStatusEnabled;
  }
  return fail(kTooOld);
}

Status MacHost::set_start_at_login(bool on) {
  if (@available(macOS 13.0, *)) {
    SMAppService* service = SMAppService.mainAppService;
    NSError* error = nil;
    if (!on) {
      // Unregistering what is not registered is an error for the system but already what was asked.
      if (service.status == SMAppServiceStatusNotRegistered || service.status == SMAppServiceStatusNotFound)
        return {};
      if (![service unregisterAndReturnError:&error])
        return fail("could not remove the login item: " + reason(error));
      return {};
    }
    // Registering can fail while the user's approval is pending, and then the approval is what to ask for.
    const bool registered =
        service.status == SMAppServiceStatusEnabled || [service registerAndReturnError:&error];
    if (service.status == SMAppServiceStatusRequiresApproval) {
      // The user has to allow it once; show them where.
      [SMAppService openSystemSettingsLoginItems];
      return fail("allow Wispkins in System Settings, General, Login Items to let it start with your Mac");
    }
    if (!registered) return fail("could not add the login item: " + reason(error));
    return {};
  }
  return fail(kTooOld);
}

}  // namespace wispkins::macos
