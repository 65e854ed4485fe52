// PDF input loaded at the first PDF: zbhost-pdfinput.so, beside the executable's folder.

#include "PdfFormat.h"

#include <zbfiler/host/ImageInput.h>
#include <zbfiler/host/InputFile.h>
#include <zbfiler/host/ModuleLoader.h>

#include <dlfcn.h>

#ifndef ZBFILER_PDFINPUT_FROM_BINDIR
#error "ZBFILER_PDFINPUT_FROM_BINDIR must give PDF input's folder relative to the executable's"
#endif

namespace pdf {

namespace {

// The reader's format, or why it did not load.
struct Loaded {
    const host::InputFormat* format = nullptr;
    std::string failure;
};

Loaded load()
{
    const std::string path = host::defaultModuleFolder(ZBFILER_PDFINPUT_FROM_BINDIR) + "/"
        + std::string(kPdfInputModule);
    // Never closed: the readers it makes, their threads and libqpdf's state live until exit.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return { nullptr, why != nullptr ? why : path + ": cannot be loaded" };
    }
    using Entry = const host::InputFormat* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, kPdfInputEntry));
    const host::InputFormat* format = entry != nullptr ? entry() : nullptr;
    if (format == nullptr || format->open == nullptr)
        return { nullptr, path + " exports no " + kPdfInputEntry };
    return { format, {} };
}

// Loaded once a process, by whichever thread first meets a PDF.
const Loaded& loaded()
{
    static const Loaded kLoaded = load();
    return kLoaded;
}

std::unique_ptr<host::ImageInput> openPdf(
    std::unique_ptr<host::InputFile> file, std::uint32_t page, const host::ReadOptions& options)
{
    const Loaded& input = loaded();
    if (input.format == nullptr)
        throw host::FileError("is a PDF, and PDF input does not load: " + input.failure);
    return input.format->open(std::move(file), page, options);
}

std::string notAnInput(const std::string& path)
{
    const Loaded& input = loaded();
    if (input.format == nullptr || input.format->notAnInput == nullptr)
        return {}; // it fails as an input, saying why
    return input.format->notAnInput(path);
}

} // namespace

const host::InputFormat kLoadedPdfFormat = pdfInputFormat(openPdf, notAnInput);

} // namespace pdf
