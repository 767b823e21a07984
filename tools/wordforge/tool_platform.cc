// tool_platform.cc - the tools' host routines and platform table
// (ToolPlatformRoutines, Tool_blockSize).
#include "tools/wordforge/tool_platform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The math routines are overloaded in C++; these pin the double forms.
double HostFabs(double x) { return std::fabs(x); }
double HostExp(double x) { return std::exp(x); }
double HostLog(double x) { return std::log(x); }
double HostSqrt(double x) { return std::sqrt(x); }
double HostAtan2(double y, double x) { return std::atan2(y, x); }
double HostPow(double x, double y) { return std::pow(x, y); }

}  // namespace

uint32_t Tool_blockSize(const void* block) { return block != nullptr ? 1u : 0u; }

const PlatformRoutines ToolPlatformRoutines = {
    std::malloc,  std::calloc,  std::realloc, std::free,    std::memcpy,   std::memset,
    std::memmove, HostFabs,     HostExp,      HostLog,      HostSqrt,      HostAtan2,
    HostPow,      std::printf,  std::sprintf, std::vsprintf, Tool_blockSize,
};

const PlatformTable ToolPlatformTable = {&ToolPlatformRoutines, nullptr, nullptr};
