// The main menu. An accessory app never shows it, but AppKit finds the editing key equivalents there: without
// an Edit menu, Command-C, -V, -X, -A, -Z and Shift-Command-Z do nothing in a page's text fields.
#include "host/macos/host_impl.h"

namespace wispkins::macos {
namespace {

NSMenuItem* item(NSString* title, SEL action, NSString* key,
                 NSEventModifierFlags modifiers = NSEventModifierFlagCommand) {
  NSMenuItem* entry = [[NSMenuItem alloc] initWithTitle:title action:action keyEquivalent:key];
  entry.keyEquivalentModifierMask = modifiers;
  return entry;  // no target: the action goes to the first responder, the focused web view
}

}  // namespace

void MacHost::Impl::install_main_menu() {
  NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];

  // AppKit takes the first item for the application menu, whatever it holds. It stays empty: quitting is
  // the tray menu's, and Hide or Command-Q here would take the stage away behind the shell's back.
  NSMenuItem* app_item = [[NSMenuItem alloc] initWithTitle:@"" action:nullptr keyEquivalent:@""];
  app_item.submenu = [[NSMenu alloc] initWithTitle:ns(identity.product_name)];
  [bar addItem:app_item];

  NSMenuItem* edit_item = [[NSMenuItem alloc] initWithTitle:@"Edit" action:nullptr keyEquivalent:@""];
  NSMenu* edit = [[NSMenu alloc] initWithTitle:@"Edit"];
  [edit addItem:item(@"Undo", @selector(undo:), @"z")];
  [edit addItem:item(@"Redo", @selector(redo:), @"z", NSEventModifierFlagCommand | NSEventModifierFlagShift)];
  [edit addItem:[NSMenuItem separatorItem]];
  [edit addItem:item(@"Cut", @selector(cut:), @"x")];
  [edit addItem:item(@"Copy", @selector(copy:), @"c")];
  [edit addItem:item(@"Paste", @selector(paste:), @"v")];
  [edit addItem:item(@"Select All", @selector(selectAll:), @"a")];
  edit_item.submenu = edit;
  [bar addItem:edit_item];

  NSApp.mainMenu = bar;
}

}  // namespace wispkins::macos
