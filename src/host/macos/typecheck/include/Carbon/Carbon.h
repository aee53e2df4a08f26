// Type-check stand-in, not Apple's header: the Carbon event and hot-key declarations the macOS host uses,
// written from the public documentation (HIToolbox Events.h, CarbonEvents.h) for the Linux type check.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
typedef uint32_t OSType;
typedef uint32_t OptionBits;
typedef unsigned long ItemCount;
typedef unsigned long ByteCount;
typedef OSType EventParamName;
typedef OSType EventParamType;

typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef struct OpaqueEventHotKeyRef* EventHotKeyRef;
// A plain C function pointer, so a capturing lambda or a member function does not fit. The object
// to call travels as inUserData, the pointer given to InstallEventHandler().
typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent, void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;

struct EventTypeSpec {
  OSType eventClass;
  uint32_t eventKind;
};
typedef struct EventTypeSpec EventTypeSpec;

// Chosen by the caller at registration and delivered with each event. The id is how one handler
// tells its hot keys apart.
struct EventHotKeyID {
  OSType signature;
  uint32_t id;
};
typedef struct EventHotKeyID EventHotKeyID;

enum { noErr = 0 };
// A handler returns eventNotHandledErr to let the event pass on to other handlers; noErr ends its
// handling.
enum { eventNotHandledErr = -9874, eventHotKeyExistsErr = -9878, eventHotKeyInvalidErr = -9879 };
enum { kEventClassKeyboard = 'keyb' };
enum { kEventHotKeyPressed = 5, kEventHotKeyReleased = 6 };
enum { kEventParamDirectObject = '----' };
enum { typeEventHotKeyID = 'hkid' };

EventTargetRef GetApplicationEventTarget(void);
EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine);
OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes,
                             const EventTypeSpec* inList, void* inUserData, EventHandlerRef* outRef);
OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef);
// For a hot key, ask for kEventParamDirectObject as typeEventHotKeyID with a buffer of
// sizeof(EventHotKeyID), two 32-bit fields or 8 bytes.
OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize, ByteCount* outActualSize,
                           void* outData);
uint32_t GetEventKind(EventRef inEvent);
// Keep the reference written to outRef: UnregisterEventHotKey() takes that, not the EventHotKeyID.
OSStatus RegisterEventHotKey(uint32_t inHotKeyCode, uint32_t inHotKeyModifiers, EventHotKeyID inHotKeyID,
                             EventTargetRef inTarget, OptionBits inOptions, EventHotKeyRef* outRef);
OSStatus UnregisterEventHotKey(EventHotKeyRef inHotKey);

// Keyboard layout type (HIToolbox Keyboards.h, CarbonCore LowMem.h).
typedef OSType PhysicalKeyboardLayoutType;
// Only the ISO value matters to keyboard_key_code(), whose swap is for ISO boards.
enum { kKeyboardJIS = 0x4A495320, kKeyboardANSI = 0x414E5349, kKeyboardISO = 0x49534F20, kKeyboardUnknown = 0x3F3F3F3F };
PhysicalKeyboardLayoutType KBGetLayoutType(short iKeyboardType);
uint8_t LMGetKbdType(void);

#ifdef __cplusplus
}
#endif
