#pragma once
/// libtiff's messages for one TIFF handle, kept instead of printed: the first error (or, failing
/// that, the first warning) becomes part of the FileError that the caller throws. Per handle, so
/// that threads saving different files do not mix their messages.

#include <memory>
#include <string>
#include <tiffio.h>

namespace host {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
/// An open TIFF handle; declare it after the TiffMessages it reports to.
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

class TiffMessages {
public:
    TiffMessages();
    TiffMessages(const TiffMessages&) = delete;
    TiffMessages& operator=(const TiffMessages&) = delete;
    ~TiffMessages();

    /// The open options that route this handle's messages here.
    TIFFOpenOptions* options() const { return options_; }
    /// True when libtiff has reported anything since the last `clear`.
    bool any() const { return !firstError_.empty() || !firstWarning_.empty(); }
    /// Forgets what was reported so far: warnings of a file's header are no concern of its data.
    void clear();
    /// `what`, followed by libtiff's reason when it gave one.
    std::string explain(const std::string& what) const;

private:
    static int onError(TIFF*, void* self, const char* module, const char* format, va_list args);
    static int onWarning(TIFF*, void* self, const char* module, const char* format, va_list args);

    TIFFOpenOptions* options_;
    std::string firstError_;
    std::string firstWarning_;
};

} // namespace host
