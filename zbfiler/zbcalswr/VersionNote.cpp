// The module's version record, as an ELF note that lands in a PT_NOTE segment, so that a host
// (or readelf -n) reads it without loading code or resolving a further symbol.
// Layout and keys: hostapi/ZbVersionNote.h.

#include <zbfiler/hostapi/ZbVersionNote.h>

#ifndef ZBCALSWR_FILE_VERSION
#error "ZBCALSWR_FILE_VERSION must give the module's version, as \"8.0.0.4\""
#endif

#define ZB_STR2(x) #x
#define ZB_STR(x) ZB_STR2(x)
#define ZB_NOTE_TYPE 0x5a420001
static_assert(ZB_NOTE_TYPE == kZbVersionNoteType, "the note's type is the host's");

#define ZB_NOTE_DESC                                                                               \
    "FileDescription=CALS I Writer DLL\\0"                                                         \
    "FileVersion=" ZBCALSWR_FILE_VERSION "\\0"                                                     \
    "InternalName=zbcalswr\\0"                                                                     \
    "OriginalFilename=zbcalswr80\\0"

// clang-format off
asm(".pushsection .note.zbfiler.version,\"a\",@note\n"
    ".balign 4\n"
    ".long 2f - 1f\n"
    ".long 4f - 3f\n"
    ".long " ZB_STR(ZB_NOTE_TYPE) "\n"
    "1: .asciz \"zbfiler\"\n"
    "2: .balign 4\n"
    "3: .ascii \"" ZB_NOTE_DESC "\"\n"
    "4: .balign 4\n"
    ".popsection\n");
// clang-format on
