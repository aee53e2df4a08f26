// Type-check stand-in: the BSD locale functions libc++ calls on an Apple target, declared over the Linux C
// library the check parses against. The check compiles, never links.
#pragma once
#include <locale.h>
#include <stddef.h>
#define LC_C_LOCALE ((locale_t)0)
#ifdef __cplusplus
extern "C" {
#endif
int sscanf_l(const char*, locale_t, const char*, ...);
int snprintf_l(char*, size_t, locale_t, const char*, ...);
int asprintf_l(char**, locale_t, const char*, ...);
#ifdef __cplusplus
}
#endif
