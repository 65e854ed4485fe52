#pragma once
/// Finds and loads the format modules of a module folder, as the host engine does: dlopen of
/// each *.so, the two exports by their plain names, the role check, the version record.
///
/// A Module owns its library handle and its analyzer; the analyzer is destroyed before the
/// library is closed. Writers made through a module must be destroyed before the module.

#include "ModuleVersion.h"
#include <zbfiler/hostapi/ZbFileAnalyzer.h>
#include <zbfiler/hostapi/ZbNames.h>

#include <memory>
#include <string>
#include <vector>

namespace host {

class Module {
public:
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    const std::string& path() const { return path_; }
    /// moduleIdentify(0) and (1).
    const std::string& service() const { return service_; }
    const std::string& role() const { return role_; }
    const VersionRecord& version() const { return version_; }

    /// The analyzer, owned by the module. It is free of state and may be used from any thread.
    ZbFileAnalyzer& analyzer() const { return *analyzer_; }
    std::string formatId() const;
    std::string description() const;
    std::string copyright() const;
    std::vector<std::string> extensions() const;
    std::vector<std::string> compressions() const;
    bool hasExtension(std::string_view extension) const;

    /// A new writer on `stream` (which stays the caller's), or null.
    std::unique_ptr<ZbFileWriter> createWriter(ZbStream& stream) const;

private:
    friend std::unique_ptr<Module> loadModule(const std::string& path);
    Module() = default;

    struct Closer {
        void operator()(void* handle) const;
    };
    // Declared first, so destroyed last: the library outlives the analyzer it made.
    std::unique_ptr<void, Closer> handle_;
    std::unique_ptr<ZbFileAnalyzer> analyzer_;
    std::string path_;
    std::string service_;
    std::string role_;
    VersionRecord version_;
};

/// Loads the module file at `path`. Throws FileError when it is not a usable writer module.
std::unique_ptr<Module> loadModule(const std::string& path);

/// A file of the folder that was not taken as a module, and why: what loadModule said of it.
struct SkippedModule {
    std::string path;
    std::string reason;
};

class ModuleSet {
public:
    /// Loads every *.so of `folder`, in name order; a file that does not load as a writer module
    /// is skipped, with the reason, and the others are loaded. Throws FileError when the folder
    /// itself cannot be read.
    static ModuleSet load(const std::string& folder);

    const std::string& folder() const { return folder_; }
    const std::vector<std::unique_ptr<Module>>& modules() const { return modules_; }
    const std::vector<SkippedModule>& skipped() const { return skipped_; }

    /// The module whose formatId() is `formatId` without regard to case, else the one whose
    /// analyzer identifies `formatId` best, or null.
    const Module* byFormatId(const std::string& formatId) const;
    /// The first module that lists `extension` (compared without case, no dot), or null.
    const Module* byExtension(const std::string& extension) const;

private:
    std::string folder_;
    std::vector<std::unique_ptr<Module>> modules_;
    std::vector<SkippedModule> skipped_;
};

/// The folder of the running executable, from /proc/self/exe.
std::string executableFolder();
/// The default module folder: `fromBinDir` (relative) from the executable's folder.
std::string defaultModuleFolder(const std::string& fromBinDir);

} // namespace host
