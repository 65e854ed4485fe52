/*
 * Opens a built module with dlopen, looks up its two exported functions and keeps the library
 * loaded for the object's lifetime. Construction throws unless both exports are found, so a
 * finished object has both pointers set. Analyzers made through it run code inside the library and
 * must be destroyed before it.
 */
#pragma once
/// Loads the built module the way the host does: dlopen by path, dlsym of the two exports.

#include <zbfiler/hostapi/ZbFileAnalyzer.h>

#include <dlfcn.h>
#include <memory>
#include <stdexcept>
#include <string>

#ifndef ZBFILER_MODULE_PATH
#error "ZBFILER_MODULE_PATH must name the built module file"
#endif

class LoadedModule {
public:
    explicit LoadedModule(const std::string& path = ZBFILER_MODULE_PATH)
        : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        identify = reinterpret_cast<ZbModuleIdentifyFn>(dlsym(handle, kZbModuleIdentifySymbol));
        newAnalyzer
            = reinterpret_cast<ZbNewFileAnalyzerFn>(dlsym(handle, kZbNewFileAnalyzerSymbol));
        if (identify == nullptr || newAnalyzer == nullptr) {
            // The destructor does not run when the constructor throws, so the handle is closed
            // here.
            dlclose(handle);
            throw std::runtime_error("module lacks its exports");
        }
    }
    // A copy would close the same handle a second time.
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    ~LoadedModule() { dlclose(handle); }

    std::unique_ptr<ZbFileAnalyzer> analyzer() const
    {
        return std::unique_ptr<ZbFileAnalyzer>(newAnalyzer());
    }

    void* handle;
    ZbModuleIdentifyFn identify = nullptr;
    ZbNewFileAnalyzerFn newAnalyzer = nullptr;
};
