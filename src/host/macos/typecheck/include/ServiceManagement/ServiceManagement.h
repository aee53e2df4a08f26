// Type-check stand-in, not Apple's header: the app-service declarations of macOS 13 that the macOS host
// uses, written from the public documentation (SMAppService.h) for the Linux type check.
#pragma once
#import <Foundation/Foundation.h>

#define WSK_MACOS_13 __attribute__((availability(macos, introduced = 13.0)))

typedef NS_ENUM(NSInteger, SMAppServiceStatus) {
  SMAppServiceStatusNotRegistered = 0,
  SMAppServiceStatusEnabled = 1,
  SMAppServiceStatusRequiresApproval = 2,
  SMAppServiceStatusNotFound = 3,
};

WSK_MACOS_13
@interface SMAppService : NSObject
@property(class, readonly) SMAppService* mainAppService;
@property(readonly) SMAppServiceStatus status;
- (BOOL)registerAndReturnError:(NSError**)error;
- (BOOL)unregisterAndReturnError:(NSError**)error;
+ (void)openSystemSettingsLoginItems;
@end
