// Type-check stand-in, included before every file of the check: the AppKit, Foundation and libdispatch
// declarations of macOS 11 that the host uses and GNUstep's headers lack (or know by their pre-10.12
// names), written from Apple's public documentation. What the check says about these calls is only that the
// host uses them as declared here.
#pragma once
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

// libdispatch (not in GNUstep's headers here).
typedef void (^dispatch_block_t)(void);
typedef struct dispatch_queue_s* dispatch_queue_t;
typedef long dispatch_queue_priority_t;
enum { QOS_CLASS_UTILITY = 0x11, QOS_CLASS_USER_INITIATED = 0x19 };
extern "C" {
dispatch_queue_t dispatch_get_main_queue(void);
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
typedef uint64_t dispatch_time_t;
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
}
#define DISPATCH_TIME_NOW (0ull)
#define NSEC_PER_MSEC 1000000ull
#define NSEC_PER_SEC 1000000000ull

// Names of macOS 10.12 and later for constants GNUstep knows by their older names.
typedef NSInteger NSWindowLevel;
static const NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;
static const NSEventType NSEventTypeRightMouseUp = NSRightMouseUp;
static const NSEventMask NSEventMaskLeftMouseUp = NSLeftMouseUpMask;
static const NSEventMask NSEventMaskRightMouseUp = NSRightMouseUpMask;
static const NSEventModifierFlags NSEventModifierFlagControl = NSControlKeyMask;
static const NSEventModifierFlags NSEventModifierFlagShift = NSShiftKeyMask;
static const NSEventModifierFlags NSEventModifierFlagCommand = NSCommandKeyMask;
static const NSBitmapFormat NSBitmapFormatAlphaNonpremultiplied = NSAlphaNonpremultipliedBitmapFormat;

@interface NSApplication (WSKTypeCheck)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (NSApplicationActivationPolicy)activationPolicy;
@end

// NSView's tracking areas and context-menu hook (macOS 10.5, 10.11); GNUstep has the class, not these.
@interface NSView (WSKTypeCheck)
@property(readonly, copy) NSArray<NSTrackingArea*>* trackingAreas;
- (void)addTrackingArea:(NSTrackingArea*)trackingArea;
- (void)removeTrackingArea:(NSTrackingArea*)trackingArea;
- (void)updateTrackingAreas;
- (void)willOpenMenu:(NSMenu*)menu
           withEvent:(NSEvent*)event __attribute__((availability(macos, introduced = 10.11)));
@end

@interface NSMenu (WSKTypeCheck)
- (void)removeAllItems;
@end

@interface NSAlert (WSKTypeCheck)
@property(strong) NSView* accessoryView;
- (void)layout;
@end

@interface NSBitmapImageRep (WSKTypeCheck)
- (NSBitmapImageRep*)bitmapImageRepByRetaggingWithColorSpace:(NSColorSpace*)newSpace;
@end

@interface NSColorSpace (WSKTypeCheck)
@property(class, readonly) NSColorSpace* sRGBColorSpace;
@end

@interface NSWorkspaceOpenConfiguration : NSObject <NSCopying>
+ (instancetype)configuration;
@end

@interface NSWorkspace (WSKTypeCheck)
- (NSURL*)URLForApplicationToOpenURL:(NSURL*)url;
- (void)openURL:(NSURL*)url
        configuration:(NSWorkspaceOpenConfiguration*)configuration
    completionHandler:(void (^)(NSRunningApplication* app, NSError* error))completionHandler;
@end

@interface NSWorkspace (WSKTypeCheckReveal)
- (void)activateFileViewerSelectingURLs:(NSArray<NSURL*>*)fileURLs;
@end

@interface NSApplication (WSKTypeCheckAppearance)
@property(readonly, strong) NSAppearance* effectiveAppearance;
@end

@interface NSScreen (WSKTypeCheck)
@property(readonly, copy) NSString* localizedName;
@end

@interface NSWindow (WSKTypeCheck)
- (void)performWindowDragWithEvent:(NSEvent*)event;
@end

@interface NSFileManager (WSKTypeCheck)
- (NSArray<NSURL*>*)URLsForDirectory:(NSSearchPathDirectory)directory
                           inDomains:(NSSearchPathDomainMask)domainMask;
@end

@interface NSURL (WSKTypeCheck)
@property(readonly) const char* fileSystemRepresentation;
@end

@interface NSStatusItem (WSKTypeCheck)
@property(readonly, strong) NSStatusBarButton* button;
@property(copy) NSString* autosaveName;
@end

@interface NSImage (WSKTypeCheck)
- (BOOL)isTemplate;
- (void)setTemplate:(BOOL)isTemplate;
@end

// The full-screen watch: workspace notifications of macOS 10.6 and the ARC bridge of a copied CF object.
APPKIT_EXPORT NSString* NSWorkspaceActiveSpaceDidChangeNotification;
APPKIT_EXPORT NSString* NSWorkspaceDidActivateApplicationNotification;
extern "C" id CFBridgingRelease(const void* object);
