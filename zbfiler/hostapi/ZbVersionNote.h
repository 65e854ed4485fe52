#pragma once
/// The version record that a module carries as an ELF note in a PT_NOTE segment.
///
/// Owner name "zbfiler", type kZbVersionNoteType. The descriptor is a sequence of
/// NUL-terminated "Key=Value" texts with the keys below, padded with NULs to 4 bytes.

#include <cstdint>

inline constexpr const char* kZbVersionNoteOwner = "zbfiler";
inline constexpr std::uint32_t kZbVersionNoteType = 0x5a420001;

inline constexpr const char* kZbVersionKeyDescription = "FileDescription";
inline constexpr const char* kZbVersionKeyFileVersion = "FileVersion";
inline constexpr const char* kZbVersionKeyInternalName = "InternalName";
inline constexpr const char* kZbVersionKeyFileName = "OriginalFilename";
