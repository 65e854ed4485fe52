/*
 * Loads format modules from shared libraries and finds the one that fits a format id or a file
 * extension. loadModule opens a library, checks its two entry points and its stated role, and only
 * then has it make the analyzer that Module's queries go to. ModuleSet::load does this for a
 * folder in name order, keeping the failures with their reasons, and the lookups go through the
 * modules in that same order. The pointers they return belong to the set and are valid only while
 * it lives. The last functions work out a module folder from the place of the running program.
 */
#include "ModuleLoader.h"
#include "FileError.h"
#include "ShownPath.h"
#include <zbfiler/calsformat/AsciiCase.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace host {

namespace {

std::string text(const char* s) { return s != nullptr ? s : ""; }

// Copies an array of strings that ends with a null entry; a null array gives an empty list.
std::vector<std::string> list(const char* const* entries)
{
    std::vector<std::string> out;
    for (; entries != nullptr && *entries != nullptr; ++entries)
        out.emplace_back(*entries);
    return out;
}

bool endsWith(const std::string& s, const std::string& tail)
{
    // The length is tested first, as the subtraction would wrap round for a name shorter than the
    // tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

void Module::Closer::operator()(void* handle) const { dlclose(handle); }

// The analyzer's code lies in the library, so it must be gone before handle_ closes that library.
// The body of a destructor runs before the members are destroyed, which ensures this whatever
// their order.
Module::~Module() { analyzer_.reset(); }

std::string Module::formatId() const { return text(analyzer_->formatId()); }

std::string Module::description() const { return text(analyzer_->formatDescription()); }

std::string Module::copyright() const { return text(analyzer_->copyrightNotice()); }

std::vector<std::string> Module::extensions() const { return list(analyzer_->fileExtensions()); }

std::vector<std::string> Module::compressions() const
{
    void* names = nullptr;
    // Any answer but 1 means the module gave no names, and the pointer is then not looked at.
    if (analyzer_->queryTag(tag::Compression, &names) != 1)
        return {};
    return list(static_cast<CompressionNames>(names));
}

bool Module::hasExtension(std::string_view extension) const
{
    // Only the argument is lowered: "CAL" finds a module that lists "cal", while the module's own
    // entries are compared as they stand.
    const std::string wanted = calsformat::lowerAscii(extension);
    const auto all = extensions();
    return std::find(all.begin(), all.end(), wanted) != all.end();
}

std::unique_ptr<ZbFileWriter> Module::createWriter(ZbStream& stream) const
{
    // The caller owns the writer, whose code is the library's: it must be destroyed before this
    // Module.
    return std::unique_ptr<ZbFileWriter>(analyzer_->createWriter(&stream));
}

std::unique_ptr<Module> loadModule(const std::string& path)
{
    // Held by the pointer from the start, so that each throw below also unloads the library.
    std::unique_ptr<Module> module(new Module());
    module->path_ = path;
    // RTLD_NOW makes a library with unresolved functions fail here rather than at a later call;
    // RTLD_LOCAL keeps its symbols from serving libraries loaded after it, as modules export the
    // same names.
    module->handle_.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!module->handle_) // the loader's words hold the path, shown as every name is
        throw FileError("cannot be loaded: " + shownPath(text(dlerror())));
    auto* identify = reinterpret_cast<ZbModuleIdentifyFn>(
        dlsym(module->handle_.get(), kZbModuleIdentifySymbol));
    auto* newAnalyzer = reinterpret_cast<ZbNewFileAnalyzerFn>(
        dlsym(module->handle_.get(), kZbNewFileAnalyzerSymbol));
    if (identify == nullptr || newAnalyzer == nullptr)
        throw FileError(std::string("does not export ")
            + (identify == nullptr ? kZbModuleIdentifySymbol : kZbNewFileAnalyzerSymbol));
    module->service_ = text(identify(0));
    module->role_ = text(identify(1));
    // Checked before newAnalyzer is called, so that a library of another role is never asked for
    // an object.
    if (module->service_ != role::Service || module->role_ != role::Writer)
        throw FileError("is not a " + std::string(role::Writer) + " (it says \"" + module->service_
            + "\", \"" + module->role_ + "\")");
    module->analyzer_.reset(newAnalyzer());
    if (!module->analyzer_)
        throw FileError("made no format analyzer");
    module->version_ = readVersionNote(reinterpret_cast<const void*>(identify));
    return module;
}

ModuleSet ModuleSet::load(const std::string& folder)
{
    ModuleSet set;
    set.folder_ = folder;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        throw FileError("cannot read the module folder " + shownPath(folder), errno);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // A match has at least three characters, so name[0] exists. Hidden files are passed over,
        // one named just ".so" included.
        if (endsWith(name, ".so") && name[0] != '.')
            names.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order. Sorting makes the choice between modules that match equally
    // the same on every run.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string path = folder + "/" + name;
        try {
            set.modules_.push_back(loadModule(path));
        } catch (const FileError& e) {
            // One library that fails to load does not stop the others.
            set.skipped_.push_back({ path, e.what() });
        }
    }
    return set;
}

const Module* ModuleSet::byFormatId(const std::string& formatId) const
{
    // A user types the id in any case: the module that states it is the one. The module's own
    // identify, exact, answers only when none does.
    const std::string wanted = calsformat::lowerAscii(formatId);
    for (const auto& module : modules_) {
        if (calsformat::lowerAscii(module->formatId()) == wanted)
            return module.get();
    }
    const Module* best = nullptr;
    int bestScore = 0;
    for (const auto& module : modules_) {
        const int score = module->analyzer().identify(0, formatId.c_str());
        // Strictly greater, from 0: scores of 0, 50 and 50 choose the second module, and when none
        // is above 0 the result is null.
        if (score > bestScore) {
            best = module.get();
            bestScore = score;
        }
    }
    return best;
}

const Module* ModuleSet::byExtension(const std::string& extension) const
{
    for (const auto& module : modules_) {
        if (module->hasExtension(extension))
            return module.get();
    }
    return nullptr;
}

std::string executableFolder()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminating null, so the string below is built from the length. On
    // failure the current folder stands in.
    if (n <= 0)
        return ".";
    const std::string exe(path, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    // "/usr/bin/tool" gives "/usr/bin". For "/tool" the part before the slash would be empty, so
    // the root is returned by name.
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string defaultModuleFolder(const std::string& fromBinDir)
{
    const std::string folder = executableFolder() + "/" + fromBinDir;
    char resolved[PATH_MAX];
    // realpath fails when the folder does not exist; the unresolved path is then returned, and
    // ModuleSet::load can name it in its error. From "/opt/app/bin", "../lib" resolves to
    // "/opt/app/lib" if no links are involved.
    return realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : folder;
}

} // namespace host
