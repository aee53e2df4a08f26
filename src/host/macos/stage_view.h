#pragma once
// The web view of a stage window (windows.mm), as the other parts of the host see it.
#import <WebKit/WebKit.h>

@interface WSKStageWebView : WKWebView
// Set while an editable element of the page has the focus: only then does a click make the panel key, so
// clicking the character leaves the keyboard with the app the user is typing in.
@property(nonatomic) BOOL pageWantsKeys;
// Shows WebKit's own context menu (development builds, or the WebInspectable setting).
@property(nonatomic) BOOL keepsContextMenu;
// The last press of a mouse button on the view.
@property(nonatomic, strong, nullable) NSEvent* lastPress;
// The tracking area the view keeps for itself (see updateTrackingAreas).
@property(nonatomic, readonly, nullable) NSTrackingArea* alwaysTracking;
@end
