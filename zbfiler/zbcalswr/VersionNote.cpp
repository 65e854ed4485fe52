// The module's version record, as an ELF note that lands in a PT_NOTE segment, so that a host
// (or readelf -n) reads it without loading code or resolving a further symbol.
// Layout and keys: hostapi/ZbVersionNote.h.

#define ZB_STR2(x) #x
#define ZB_STR(x) ZB_STR2(x)
#define ZB_NOTE_TYPE 0x5a420001

#define ZB_NOTE_DESC                                                                               \
    "FileDescription=CALS I Writer DLL\\0"                                                         \
    "FileVersion=8.0.0.4\\0"                                                                       \
    "InternalName=zbcalswr\\0"                                                                     \
    "OriginalFilename=zbcalswr80\\0"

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
