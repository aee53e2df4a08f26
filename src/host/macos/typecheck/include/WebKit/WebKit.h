// Type-check stand-in, not Apple's header: the WebKit declarations the macOS host uses, each as WebKit's own
// public Cocoa headers declare it (Source/WebKit/UIProcess/API/Cocoa/*.h), with the same nullability and the
// macOS version it appeared in. Compared against WebKit's repository at:
//   WKWebView.h                        main, macOS 15 SDK era (writingToolsActive, macOS 15.0, is its newest)
//   WKUIDelegate.h                     067ed1a600c5186066267c05038d48deac2618ee
//   WKUserContentController.h          main, macOS 11 API (addScriptMessageHandlerWithReply:contentWorld:name:)
//   WKScriptMessageHandlerWithReply.h  2739e4d5c48085d63cc5fd0d9a069d64402c2db1
//   WKUserScript.h                     5a2257911d60c1be8fffdb5878b7b90794c765e9 (its macOS 11 method)
//   WKContentWorld.h                   1ef95fe531cc2f43866229874c5e16c90696d0ba
//   WKScriptMessage.h                  5419f771355c14f44144443a78c2b8f7edb6e95a
//   WKFrameInfo.h, WKSecurityOrigin.h  8c66d3c27f2baa911ed3876fd42c49b64ebcc422
//   WKURLSchemeTask.h                  4f70bc5d40b8fce4a89bbf68d25eed9e92c2e9eb
//   WKURLSchemeHandler.h               a2d5b2a07805e9c7dfcb02ee37aad1524882cee6
//   WKWebViewConfiguration.h, WKOpenPanelParameters.h, WKWebsiteDataStore.h
//                                      13873b2f58fb7748c641b8f29ebc19e5ea73f267
//   WKNavigationAction.h               0e4469f466b3ac7116a21ce12ce319bdf905297e
//   WKNavigationDelegate.h, WKNavigationResponse.h
//                                      main, macOS 15 SDK era (only the policy methods and what they take)
// It declares what the host calls and nothing else; a mistake here is a mistake in what the check proves.
#pragma once
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

// The version is pasted in as bare tokens, so it is written without quotes and may have three
// parts, as in 10.13.4. With it clang can warn about a call that the deployment target may lack
// and that no @available check guards.
#define WSK_MACOS(version) __attribute__((availability(macos, introduced = version)))

#pragma clang assume_nonnull begin

// Named ahead because the frame and message classes point to the web view, which is declared last
// and itself needs them.
@class WKWebView;
// Stays a forward declaration: the host may pass the pointer along or compare it, but sending it a
// message would not type-check.
@class WKNavigation;
@class WKUserContentController;
@class WKWebViewConfiguration;

// Placed before an @interface, the attribute covers the whole class; after a member it covers that
// member alone.
WSK_MACOS(10.11)
@interface WKWebsiteDataStore : NSObject
+ (WKWebsiteDataStore*)defaultDataStore;
+ (WKWebsiteDataStore*)nonPersistentDataStore;
- (instancetype)init NS_UNAVAILABLE;
// With init unavailable, the two class methods are the way to get a store. The default one keeps
// cookies and storage on disk between launches; a non-persistent one keeps them in memory and
// loses them with the store.
@end

WSK_MACOS(10.11)
@interface WKSecurityOrigin : NSObject
- (instancetype)init NS_UNAVAILABLE;
@property(nonatomic, readonly, copy) NSString* protocol;
@property(nonatomic, readonly, copy) NSString* host;
// Is 0 when the origin uses its scheme's default port, so code that builds an origin string should
// leave the port out then instead of writing ":0".
@property(nonatomic, readonly) NSInteger port;
@end

@interface WKFrameInfo : NSObject <NSCopying>
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@property(nonatomic, readonly) WKSecurityOrigin* securityOrigin WSK_MACOS(10.11);
// Weak, so it can become nil between two reads; take it into a local strong variable once and test
// that.
@property(nonatomic, readonly, weak) WKWebView* webView WSK_MACOS(10.13);
@end

WSK_MACOS(11.0)
@interface WKContentWorld : NSObject
+ (instancetype)new NS_UNAVAILABLE;
- (instancetype)init NS_UNAVAILABLE;
// The world the page's own scripts run in. Anything defined here can be seen and replaced by the
// page.
@property(class, nonatomic, readonly) WKContentWorld* pageWorld;
// Worlds other than the page's share its DOM but not its JavaScript variables, which is why a
// bridge can keep its functions apart from the page.
@property(class, nonatomic, readonly) WKContentWorld* defaultClientWorld;
+ (WKContentWorld*)worldWithName:(NSString*)name;
// Is nil for the page world and the default client world, which are not made by name. Asking
// worldWithName: twice for the same name gives the same world.
@property(nullable, nonatomic, readonly, copy) NSString* name;
@end

@interface WKScriptMessage : NSObject
@property(nonatomic, readonly, copy) id body;
@property(nullable, nonatomic, readonly, weak) WKWebView* webView;
// Describes the frame that sent the message, which may be an embedded one. Use its origin and
// main-frame flag to tell senders apart, as the web view is the same for all of its frames.
@property(nonatomic, readonly, copy) WKFrameInfo* frameInfo;
@property(nonatomic, readonly, copy) NSString* name;
@property(nonatomic, readonly) WKContentWorld* world WSK_MACOS(11.0);
@end

@protocol WKScriptMessageHandler <NSObject>
@required
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message;
// Messages to this kind of handler go one way; the page gets no answer from it.
@end

@protocol WKScriptMessageHandlerWithReply <NSObject>
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable reply, NSString* _Nullable errorMessage))replyHandler
    WSK_MACOS(11.0);
// The reply handler must be called once, on failure too, since the page holds a promise until
// then. A non-nil errorMessage rejects the promise; otherwise the reply resolves it.
@end

typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime) {
  // Start runs once the document element exists but before other content loads, so a script can
  // set things up ahead of the page's own. End runs after the document has loaded, though images
  // and other subresources may still be coming.
  WKUserScriptInjectionTimeAtDocumentStart,
  WKUserScriptInjectionTimeAtDocumentEnd
};

@interface WKUserScript : NSObject <NSCopying>
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly;
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly
                inContentWorld:(WKContentWorld*)contentWorld WSK_MACOS(11.0);
// The initialiser without a content world puts the script in the page world.
@end

@interface WKUserContentController : NSObject
- (void)addUserScript:(WKUserScript*)userScript;
- (void)removeAllUserScripts;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler
                   contentWorld:(WKContentWorld*)world
                           name:(NSString*)name WSK_MACOS(11.0);
- (void)addScriptMessageHandlerWithReply:(id<WKScriptMessageHandlerWithReply>)scriptMessageHandlerWithReply
                            contentWorld:(WKContentWorld*)contentWorld
                                    name:(NSString*)name WSK_MACOS(11.0);
- (void)removeAllScriptMessageHandlers WSK_MACOS(11.0);
// The controller holds its message handlers strongly. A handler that owns the controller or its
// web view would form a cycle, so StageWindow's bridge is reached through a weak proxy. User
// scripts take effect for documents loaded after they are added, and a second handler of the same
// name in the same world raises an exception.
@end

WSK_MACOS(10.13)
@protocol WKURLSchemeTask <NSObject>
@property(nonatomic, readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
// The order is fixed: one response or more, then data in any number of pieces, then didFinish.
// Calling the task after it has finished or failed raises an exception.
@end

WSK_MACOS(10.13)
@protocol WKURLSchemeHandler <NSObject>
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
// Once stopURLSchemeTask arrives, the task must not be called again, or WebKit raises an
// exception. A handler that answers asynchronously therefore has to remember which tasks are still
// live and check before each call.
@end

@interface WKWebViewConfiguration : NSObject <NSCopying>
@property(nonatomic, strong) WKUserContentController* userContentController;
@property(nonatomic, strong) WKWebsiteDataStore* websiteDataStore WSK_MACOS(10.11);
- (void)setURLSchemeHandler:(nullable id<WKURLSchemeHandler>)urlSchemeHandler
               forURLScheme:(NSString*)urlScheme WSK_MACOS(10.13);
// Register schemes before the web view is made, because the view copies its configuration. Schemes
// WebKit handles itself, and a scheme registered twice, raise an exception.
@end

@interface WKNavigationAction : NSObject
@property(nonatomic, readonly, copy) WKFrameInfo* sourceFrame;
// Is nil when the navigation would open a new window, so code that tests for the main frame must
// treat nil as its own case: a message to nil answers NO.
@property(nullable, nonatomic, readonly, copy) WKFrameInfo* targetFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@end

@interface WKWindowFeatures : NSObject
@end

WSK_MACOS(10.10)
@interface WKNavigationResponse : NSObject
@property(nonatomic, readonly, getter=isForMainFrame) BOOL forMainFrame;
@property(nonatomic, readonly, copy) NSURLResponse* response;
// NO means WebKit cannot display this type, so allowing the response would not show it as a page.
@property(nonatomic, readonly) BOOL canShowMIMEType;
@end

typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
  // Cancel is 0 and Allow is 1, here and in the response policy, so a zeroed value means refusal.
  WKNavigationActionPolicyCancel,
  WKNavigationActionPolicyAllow,
} WSK_MACOS(10.10);

typedef NS_ENUM(NSInteger, WKNavigationResponsePolicy) {
  WKNavigationResponsePolicyCancel,
  WKNavigationResponsePolicyAllow,
} WSK_MACOS(10.10);

WSK_MACOS(10.12)
@interface WKOpenPanelParameters : NSObject
@property(nonatomic, readonly) BOOL allowsMultipleSelection;
// Newer than its class, so it needs its own availability check on a deployment target before
// 10.13.4.
@property(nonatomic, readonly) BOOL allowsDirectories WSK_MACOS(10.13.4);
@end

@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler;
- (void)webView:(WKWebView*)webView didStartProvisionalNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView didCommitNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(null_unspecified WKNavigation*)navigation
                       withError:(NSError*)error;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView WSK_MACOS(10.11);
// A decision handler must be called exactly once on each path, though it may be called later. A
// load that fails before it commits is reported as a failed provisional navigation and leaves the
// earlier document in place. After the content process ends, the view stays blank until something
// is loaded again.
@end

@protocol WKUIDelegate <NSObject>
@optional
- (nullable WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(nullable NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* _Nullable result))completionHandler;
- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* _Nullable URLs))completionHandler WSK_MACOS(10.12);
// A page's script waits while its alert, confirm or prompt is open, so the completion handler must
// be called once even if the window closes meanwhile. A nil result stands for a cancelled prompt
// or file panel, and a nil web view for a new window that is not opened.
@end

@interface WKWebView : NSView
+ (BOOL)handlesURLScheme:(NSString*)urlScheme WSK_MACOS(10.13);
- (instancetype)initWithFrame:(NSRect)frame configuration:(WKWebViewConfiguration*)configuration;
// Returns a copy, so setting a property on it does not change the running view.
@property(nonatomic, readonly, copy) WKWebViewConfiguration* configuration;
// Both delegates are weak. Something else must own them, as StageWindow does with its delegate and
// page_ui, or they vanish and the callbacks stop without an error.
@property(nullable, nonatomic, weak) id<WKNavigationDelegate> navigationDelegate;
@property(nullable, nonatomic, weak) id<WKUIDelegate> UIDelegate;
@property(nullable, nonatomic, readonly, copy) NSURL* URL;
// null_resettable: setting nil brings back the default colour, and reading does not give nil. It
// needs a macOS 12 check, while the bridge calls exist from 11.
@property(nonatomic, null_resettable, copy) NSColor* underPageBackgroundColor WSK_MACOS(12.0);
@property(nonatomic, getter=isInspectable) BOOL inspectable WSK_MACOS(13.3);
- (nullable WKNavigation*)loadRequest:(NSURLRequest*)request;
- (nullable WKNavigation*)reload;
- (void)evaluateJavaScript:(NSString*)javaScriptString
         completionHandler:(void (^_Nullable)(id _Nullable result, NSError* _Nullable error))completionHandler;
- (void)evaluateJavaScript:(NSString*)javaScriptString
                   inFrame:(nullable WKFrameInfo*)frame
            inContentWorld:(WKContentWorld*)contentWorld
         completionHandler:(void (^_Nullable)(id _Nullable result, NSError* _Nullable error))completionHandler
    WSK_MACOS(11.0);
// The short form of evaluateJavaScript runs in the main frame's page world. The long form names
// both, and a nil frame means the main frame.
@end

#pragma clang assume_nonnull end
