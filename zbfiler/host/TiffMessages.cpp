/*
 * Keeps the first libtiff error, the first failed I/O call's text and the first warning, each
 * until clear. The handlers get this object's address, so it must outlive the handle that reports
 * to it. An I/O failure has to be noted before libtiff reports the error it led to, as its text is
 * joined on only then.
 */
#include "TiffMessages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

void keepFirst(std::string& kept, const char* format, va_list args)
{
    if (!kept.empty())
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    // A message that formats to nothing must still leave a non-empty string, which is what any()
    // tests.
    kept = text[0] != '\0' ? text : "libtiff reported a fault";
}

} // namespace

TiffMessages::TiffMessages(tmsize_t maxSingleAllocation)
    : options_(TIFFOpenOptionsAlloc())
{
    if (!options_)
        return;
    if (maxSingleAllocation > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(options_.get(), maxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options_.get(), &TiffMessages::onError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options_.get(), &TiffMessages::onWarning, this);
}

void TiffMessages::clear()
{
    firstError_.clear();
    systemError_.clear();
    firstWarning_.clear();
}

void TiffMessages::systemError(int error)
{
    if (systemError_.empty() && error != 0)
        systemError_ = std::strerror(error);
}

std::string TiffMessages::explain(const std::string& what) const
{
    const std::string& reason = first();
    return reason.empty() ? what : what + " (" + reason + ")";
}

int TiffMessages::onError(TIFF*, void* self, const char*, const char* format, va_list args)
{
    auto& messages = *static_cast<TiffMessages*>(self);
    // Without this return, a later error would leave the kept text as it is yet append the
    // system's reason again.
    if (!messages.firstError_.empty())
        return 1;
    keepFirst(messages.firstError_, format, args);
    // The failed call that led to it says why.
    if (!messages.systemError_.empty())
        messages.firstError_ += ": " + messages.systemError_;
    return 1; // handled: libtiff prints nothing
}

int TiffMessages::onWarning(TIFF*, void* self, const char*, const char* format, va_list args)
{
    keepFirst(static_cast<TiffMessages*>(self)->firstWarning_, format, args);
    return 1;
}

} // namespace host
