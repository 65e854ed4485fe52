// Routing libtiff's messages for one handle into a string.

#include "TiffMessages.h"

#include <cstdio>

namespace calsread {

// Installs one callback for errors and warnings, which keeps the first message and swallows the
// rest. When the options cannot be allocated, options() stays null and the caller has to check for
// it.
TiffMessages::TiffMessages()
    : options_(TIFFOpenOptionsAlloc())
{
    if (!options_)
        return;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options_.get(), kMaxSingleAllocation);
    // libtiff keeps this pointer as the callback's data, so the object must stay in place and
    // outlive the handle.
    TIFFOpenOptionsSetErrorHandlerExtR(options_.get(), &TiffMessages::take, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options_.get(), &TiffMessages::take, this);
}

int TiffMessages::take(TIFF*, void* self, const char* module, const char* format, va_list args)
{
    auto& messages = *static_cast<TiffMessages*>(self);
    if (messages.first_.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages.first_ = module && *module ? std::string(module) + ": " + text : std::string(text);
        if (messages.first_.empty())
            messages.first_ = "libtiff reported a fault";
    }
    return 1; // handled: libtiff's own handlers stay silent
}

} // namespace calsread
