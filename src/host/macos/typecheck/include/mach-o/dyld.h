// Type-check stand-in, not Apple's header: the dyld image calls the macOS host's self-check uses
// (mach-o/dyld.h), written from Apple's documentation for the Linux type check.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
uint32_t _dyld_image_count(void);
const char* _dyld_get_image_name(uint32_t image_index);
#ifdef __cplusplus
}
#endif
