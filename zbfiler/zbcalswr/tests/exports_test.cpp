// The module file as the loader and the host see it: its exports, its imports, the libraries it
// needs, and the version note in its loaded image.

#include "WriterHarness.h"
#include <zbfiler/hostapi/ZbVersionNote.h>
#include <zbfiler/testing/RunProgram.h>

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef ZBFILER_SANITIZE
// Lets the file compile when the build names no sanitizers; NeedsOnlyTheStandardLibraries searches
// this text for their names.
#define ZBFILER_SANITIZE ""
#endif

namespace {

/// What a binutils command prints about the module file.
std::vector<std::string> toolLines(const std::string& tool)
{
    // The C locale keeps the tools' wording untranslated, which the parsing below relies on. The
    // path macro has to be a string literal, since it is joined to its neighbours at compile time.
    const std::string command = "LC_ALL=C " + tool + " '" ZBFILER_MODULE_PATH "'";
    const outside::Run ran = outside::run({ .args = { "sh", "-c", command }, .together = true });
    EXPECT_EQ(ran.status, 0) << command << "\n" << ran.out;
    std::vector<std::string> lines;
    std::istringstream text(ran.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

/// Symbol names from `nm` lines ("address type name" or "type name"), without their version.
std::set<std::string> symbolNames(const std::string& options)
{
    std::set<std::string> names;
    for (const std::string& line : toolLines("nm -D " + options)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;)
            words.push_back(w);
        // An empty line has no last word, and back() on an empty vector is undefined.
        if (words.empty())
            continue;
        // The name is the last word whether or not an address precedes it. "name@VERS" and
        // "name@@VERS" both become "name"; without an '@', find gives npos and substr keeps the
        // whole word.
        names.insert(words.back().substr(0, words.back().find('@')));
    }
    return names;
}

TEST(Exports, ExactlyTheTwoEntryPoints)
{
    // Comparing whole sets makes an additional export fail just as a missing one does.
    EXPECT_EQ(symbolNames("--defined-only"),
        (std::set<std::string> { kZbModuleIdentifySymbol, kZbNewFileAnalyzerSymbol }));
}

TEST(Exports, ImportsNothingThatThrows)
{
    const auto imports = symbolNames("--undefined-only");
    // This import must be present, so an empty symbol list cannot pass the absence checks below.
    // The names are mangled with 'm', unsigned long, as the size type, which ties them to 64-bit
    // targets.
    EXPECT_TRUE(imports.count("_ZnwmRKSt9nothrow_t")) << "allocates with new (std::nothrow)";
    for (const char* name : { "__cxa_throw", "__cxa_allocate_exception", "__cxa_rethrow", "_Znwm",
             "_Znam", "_ZnwmSt11align_val_t", "_ZnamSt11align_val_t" })
        EXPECT_FALSE(imports.count(name)) << name;
}

TEST(Exports, NeedsOnlyTheStandardLibraries)
{
    // These are prefixes that leave the library's version number open. The loader's entry stops
    // earlier because its file name carries the architecture before ".so.".
    std::vector<std::string_view> allowed { "libstdc++.so.", "libm.so.", "libgcc_s.so.", "libc.so.",
        "ld-linux" };
    // A sanitized build links the sanitizers' run-time libraries as well.
    const std::string_view sanitize = ZBFILER_SANITIZE;
    if (sanitize.find("address") != std::string_view::npos)
        allowed.push_back("libasan.so.");
    if (sanitize.find("undefined") != std::string_view::npos)
        allowed.push_back("libubsan.so.");
    if (sanitize.find("thread") != std::string_view::npos)
        allowed.push_back("libtsan.so.");

    // Counts the entries found, so that the test fails rather than checks nothing if no line
    // matches "(NEEDED)".
    std::size_t needed = 0;
    for (const std::string& line : toolLines("readelf -dW")) {
        if (line.find("(NEEDED)") == std::string::npos)
            continue;
        ++needed;
        const auto open = line.find('['), close = line.find(']');
        ASSERT_NE(open, std::string::npos) << line;
        // The library name stands between brackets: "[libm.so.6]" gives "libm.so.6".
        const std::string library = line.substr(open + 1, close - open - 1);
        bool known = false;
        for (std::string_view prefix : allowed)
            known = known || library.starts_with(prefix);
        EXPECT_TRUE(known) << library;
    }
    EXPECT_GT(needed, 0u);
}

struct Note {
    std::string owner;
    std::uint32_t type;
    std::string descriptor;
};

/// The notes in one note segment: header, owner name and descriptor, each padded to `align`.
void readNotes(const char* at, std::size_t size, std::size_t align, std::vector<Note>& notes)
{
    // Rounds up to a multiple of `align`, which must not be 0: with 4, a length of 5 becomes 8,
    // while 0 and 8 stay as they are.
    const auto padded = [align](std::size_t n) { return (n + align - 1) / align * align; };
    for (std::size_t offset = 0; offset + sizeof(ElfW(Nhdr)) <= size;) {
        ElfW(Nhdr) header;
        std::memcpy(&header, at + offset, sizeof header);
        const std::size_t name = offset + sizeof header;
        const std::size_t descriptor = name + padded(header.n_namesz);
        const std::size_t next = descriptor + padded(header.n_descsz);
        // An entry that would run past the segment ends the walk before its name or descriptor is
        // read; the notes already collected stay.
        if (next > size)
            return;
        // The stored length counts the terminating NUL: "GNU" is stored as 4 and yields 3
        // characters.
        const std::size_t nameLength = header.n_namesz > 0 ? header.n_namesz - 1 : 0; // no NUL
        notes.push_back({ std::string(at + name, nameLength), header.n_type,
            std::string(at + descriptor, header.n_descsz) });
        offset = next;
    }
}

/// The notes of the PT_NOTE segments of the loaded object whose code holds `address`, read from
/// memory as the loader mapped it.
std::vector<Note> notesOfObjectAt(const void* address)
{
    // dl_iterate_phdr takes a plain function pointer, so the lambda below can capture nothing and
    // gets its input and results through this struct.
    struct Search {
        std::uintptr_t address;
        std::vector<Note> notes;
        bool found = false;
    } search { reinterpret_cast<std::uintptr_t>(address), {} };

    const auto visit = [](dl_phdr_info* info, std::size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        const std::span segments(info->dlpi_phdr, info->dlpi_phnum);
        const auto holds = [&](const ElfW(Phdr) & p) {
            // Segment addresses are relative to where the object was loaded. With a load address
            // of 0x7000, a p_vaddr of 0x1000 and a size of 0x200, the segment holds 0x8000 to
            // 0x81ff.
            const std::uintptr_t start = info->dlpi_addr + p.p_vaddr;
            return p.p_type == PT_LOAD && s.address >= start && s.address < start + p.p_memsz;
        };
        // Returning 0 moves on to the next loaded object; the 1 at the end stops the iteration
        // once the right one is read.
        if (std::none_of(segments.begin(), segments.end(), holds))
            return 0;
        s.found = true;
        for (const ElfW(Phdr) & p : segments) {
            // p_align may be 0 or 1, so it is raised to at least 4, which also keeps the padding
            // from dividing by zero. A segment aligned to 8 keeps its 8.
            if (p.p_type == PT_NOTE)
                readNotes(reinterpret_cast<const char*>(info->dlpi_addr + p.p_vaddr), p.p_memsz,
                    std::max<std::size_t>(p.p_align, 4), s.notes);
        }
        return 1;
    };
    dl_iterate_phdr(visit, &search);
    EXPECT_TRUE(search.found);
    return search.notes;
}

TEST(Exports, VersionNoteInTheLoadedModule)
{
    // Any address inside the module would do to find it; the exported function is one at hand.
    const auto notes = notesOfObjectAt(reinterpret_cast<const void*>(loadedModule().identify));
    const Note* version = nullptr;
    for (const Note& note : notes) {
        if (note.owner == kZbVersionNoteOwner && note.type == kZbVersionNoteType) {
            EXPECT_EQ(version, nullptr) << "one version note";
            // Points into `notes`, which must stay alive and unchanged while the descriptor is
            // read below.
            version = &note;
        }
    }
    ASSERT_NE(version, nullptr);

    // NUL-terminated "Key=Value" texts, then at most NUL padding.
    std::map<std::string, std::string> fields;
    std::string_view rest = version->descriptor;
    while (!rest.empty()) {
        // "A=1" followed by three NULs gives the text "A=1" and then two empty texts, which are
        // skipped as padding.
        const auto end = rest.find('\0');
        ASSERT_NE(end, std::string_view::npos) << "unterminated text";
        const std::string_view text = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (text.empty())
            continue;
        // Splits at the first '=', so a value may contain further ones.
        const auto equals = text.find('=');
        ASSERT_NE(equals, std::string_view::npos) << text;
        fields.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    EXPECT_EQ(fields,
        (std::map<std::string, std::string> {
            { kZbVersionKeyDescription, "CALS I Writer DLL" },
            { kZbVersionKeyFileVersion, "8.0.0.4" },
            { kZbVersionKeyInternalName, "zbcalswr" },
            { kZbVersionKeyFileName, "zbcalswr80" },
        }));
}

} // namespace
