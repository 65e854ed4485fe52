/*
 * Reads the version record of an object that is already loaded, from its program headers in
 * memory. readVersionNote hands an address to dl_iterate_phdr, whose callback passes over objects
 * until one has a PT_LOAD segment around that address. The PT_NOTE segments of that object are
 * walked note by note until owner and type match, and the descriptor is then split into pairs. The
 * result travels back in a Search on the caller's stack; an empty record covers an unknown address
 * and an absent note alike.
 */
#include "ModuleVersion.h"

#include <zbfiler/hostapi/ZbVersionNote.h>

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <string_view>

namespace host {

namespace {

// Names and descriptors are padded to four bytes in a note: a length of 5 takes 8 bytes, 8 stays
// 8.
constexpr std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t { 3 }; }

struct Search {
    std::uintptr_t address;
    VersionRecord record;
    bool found = false;
};

bool holds(const dl_phdr_info& info, std::uintptr_t address)
{
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const auto& ph = info.dlpi_phdr[i];
        const std::uintptr_t start = info.dlpi_addr + ph.p_vaddr;
        // The start is compared first, so the unsigned subtraction cannot wrap.
        if (ph.p_type == PT_LOAD && address >= start && address - start < ph.p_memsz)
            return true;
    }
    return false;
}

VersionRecord parseDescriptor(const char* desc, std::size_t size)
{
    VersionRecord record;
    std::string_view rest(desc, size);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        const auto equals = entry.find('=');
        if (equals != std::string_view::npos)
            record.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
        // The last entry may lack its closing NUL; it is kept, and the walk ends here.
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return record;
}

// Walks the notes of one PT_NOTE segment of `size` bytes at `notes`.
bool findNote(const char* notes, std::size_t size, VersionRecord& record)
{
    const std::string_view owner = kZbVersionNoteOwner;
    std::size_t at = 0;
    while (size - at >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes + at, sizeof header);
        at += sizeof header;
        const std::size_t name = align4(header.n_namesz);
        const std::size_t desc = align4(header.n_descsz);
        if (name > size - at || desc > size - at - name)
            return false;
        const std::string_view noteOwner(notes + at, header.n_namesz);
        // n_namesz counts the closing NUL of the owner, hence the + 1.
        if (header.n_type == kZbVersionNoteType && header.n_namesz == owner.size() + 1
            && noteOwner.substr(0, owner.size()) == owner) {
            record = parseDescriptor(notes + at + name, header.n_descsz);
            return true;
        }
        at += name + desc;
    }
    return false;
}

int visit(dl_phdr_info* info, std::size_t, void* data)
{
    auto& search = *static_cast<Search*>(data);
    if (!holds(*info, search.address))
        return 0;
    for (int i = 0; i < info->dlpi_phnum && !search.found; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_NOTE)
            search.found = findNote(reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr),
                ph.p_memsz, search.record);
    }
    // A non-zero result ends dl_iterate_phdr, even when the object had no matching note.
    return 1; // this was the object; stop
}

} // namespace

VersionRecord readVersionNote(const void* address)
{
    Search search { reinterpret_cast<std::uintptr_t>(address), {} };
    dl_iterate_phdr(visit, &search);
    return search.record;
}

std::string versionValue(const VersionRecord& record, const std::string& key)
{
    for (const auto& [k, v] : record) {
        if (k == key)
            return v;
    }
    return {};
}

} // namespace host
