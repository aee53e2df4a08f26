// Type-check stand-in, not Apple's header: the static code-signing calls the macOS host's self-check uses
// (Security/SecStaticCode.h, SecCode.h, SecBase.h), written from Apple's documentation for the Linux type check.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
typedef int32_t OSStatus;
typedef uint32_t SecCSFlags;
typedef const struct __CFURL* CFURLRef;
typedef const void* CFTypeRef;
typedef struct __SecCode const* SecStaticCodeRef;
typedef struct __SecRequirement* SecRequirementRef;

enum { errSecSuccess = 0 };
enum {
  kSecCSDefaultFlags = 0,
  kSecCSCheckAllArchitectures = 1u << 0,
  kSecCSCheckNestedCode = 1u << 3,
  kSecCSStrictValidate = 1u << 4,
};

OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags, SecStaticCodeRef* staticCode);
OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags flags, SecRequirementRef requirement);
void CFRelease(CFTypeRef cf);
#ifdef __cplusplus
}
#endif
