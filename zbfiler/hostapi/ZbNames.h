#pragma once
/// The strings that both sides of the boundary compare: what a module says it is, and the names
/// of compressions. The module answers them and the host checks them, byte for byte.

/// What moduleIdentify answers: 0 the service every file module is, 1 the module's role.
namespace role {
inline constexpr const char* Service = "ZB Image File Service";
inline constexpr const char* Writer = "ZB Image File Writer";
} // namespace role

/// Names of compressions, as a writer lists them under tag::CompressionNameList.
namespace compression {
/// CCITT Group 4 (T.6) coding, the one compression the host codes.
inline constexpr const char* Group4 = "CCITT G4 2D";
} // namespace compression
