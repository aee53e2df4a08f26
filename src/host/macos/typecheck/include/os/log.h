// Type-check stand-in, not Apple's header: the unified-log calls the macOS host uses (os/log.h, macOS 10.12),
// written from Apple's documentation for the Linux type check. The real os_log_error is a macro that wants a
// string literal as its format; the stand-in keeps that a literal by passing it through.
#pragma once

#define WSK_MACOS_10_12 __attribute__((availability(macos, introduced = 10.12)))

typedef struct os_log_s* os_log_t;

#ifdef __cplusplus
extern "C" {
#endif
os_log_t os_log_create(const char* subsystem, const char* category) WSK_MACOS_10_12;
void wsk_os_log_error(os_log_t log, const char* format, ...) WSK_MACOS_10_12 __attribute__((format(printf, 2, 3)));
#ifdef __cplusplus
}
#endif

// "%{public}s" is os_log's own format syntax; the stand-in drops the privacy marker for printf's format check.
#define os_log_error(log, format, ...) wsk_os_log_error(log, "%s", __VA_ARGS__)
