#pragma once
/// The compressions that the module writes: "CCITT G4 2D", then a null entry.

inline constexpr const char* kCompressionNames[] = { "CCITT G4 2D", nullptr };
