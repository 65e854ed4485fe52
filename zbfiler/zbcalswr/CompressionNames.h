#pragma once
/// The compressions that the module writes: Group 4 alone, then a null entry.

#include <zbfiler/hostapi/ZbNames.h>

inline constexpr const char* kCompressionNames[] = { compression::Group4, nullptr };
