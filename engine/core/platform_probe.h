// platform_probe.h - whether a caller's memory range can be read or written
// without a fault.
#ifndef QR_ENGINE_CORE_PLATFORM_PROBE_H
#define QR_ENGINE_CORE_PLATFORM_PROBE_H

#include <cstddef>

// True when every byte of [p, p + n) lies in a mapping of the process that
// can be read. False for NULL, n 0 and ranges that wrap around the address
// space.
bool PlatformProbe_isReadable(const void* p, size_t n);

// The same for writing: every byte must lie in a writable mapping.
bool PlatformProbe_isWritable(const void* p, size_t n);

#endif  // QR_ENGINE_CORE_PLATFORM_PROBE_H
