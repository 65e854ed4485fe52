#include "TiffMessages.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace host {

TiffMessages::TiffMessages()
    : options_(TIFFOpenOptionsAlloc())
{
    if (options_ == nullptr)
        throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options_, &TiffMessages::onError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options_, &TiffMessages::onWarning, this);
}

TiffMessages::~TiffMessages() { TIFFOpenOptionsFree(options_); }

namespace {

void keepFirst(std::string& kept, const char* format, va_list args)
{
    if (!kept.empty())
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    kept = text;
}

} // namespace

void TiffMessages::clear()
{
    firstError_.clear();
    firstWarning_.clear();
}

std::string TiffMessages::explain(const std::string& what) const
{
    const std::string& reason = firstError_.empty() ? firstWarning_ : firstError_;
    return reason.empty() ? what : what + " (" + reason + ")";
}

int TiffMessages::onError(TIFF*, void* self, const char*, const char* format, va_list args)
{
    keepFirst(static_cast<TiffMessages*>(self)->firstError_, format, args);
    return 1; // handled: libtiff prints nothing
}

int TiffMessages::onWarning(TIFF*, void* self, const char*, const char* format, va_list args)
{
    keepFirst(static_cast<TiffMessages*>(self)->firstWarning_, format, args);
    return 1;
}

} // namespace host
