// Type-check stand-in: Apple's blocks runtime header, which GNUstep's headers include for an Apple target.
// The check compiles, never links.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
void* _Block_copy(const void*);
void _Block_release(const void*);
#ifdef __cplusplus
}
#endif
