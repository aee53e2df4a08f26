// Type-check stand-in: GNUstep's headers include this for blocks support; the check compiles, never links.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
void* _Block_copy(const void*);
void _Block_release(const void*);
#ifdef __cplusplus
}
#endif
