// The module's only exported symbols. Everything else in the module is hidden.

#include "CalsFileAnalyzer.h"
#include <zbfiler/hostapi/ZbNames.h>

#include <iterator>
#include <new>

#define ZB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr const char* kIdentity[] = { role::Service, role::Writer };
}

/// 0: the module's service, 1: its role; null for anything else.
ZB_EXPORT const char* moduleIdentify(int which)
{
    if (which < 0 || which >= static_cast<int>(std::size(kIdentity)))
        return nullptr;
    return kIdentity[which];
}

/// A new analyzer, owned by the caller; null if there is no memory for it.
ZB_EXPORT ZbFileAnalyzer* newZbFileAnalyzer() { return new (std::nothrow) CalsFileAnalyzer(); }
