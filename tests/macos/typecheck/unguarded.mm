// A fixture for the type check: an API newer than the deployment target used without an @available check,
// which the check must refuse.
#import <WebKit/WebKit.h>

void make_inspectable(WKWebView* view) {
  view.inspectable = YES;
}
