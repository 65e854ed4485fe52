#pragma once
/// libtiff's messages for one TIFF handle, kept instead of printed. Reading is strict: a warning
/// of a decoder (premature end of data, a row of the wrong length) marks a fault as much as an
/// error does, so callers test `any()`. Per handle, so that threads working on different files
/// do not mix their messages.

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
    /// `maxSingleAllocation` caps each allocation that libtiff makes for the handle; 0 leaves
    /// libtiff's own limit.
    explicit TiffMessages(tmsize_t maxSingleAllocation = 0);
    TiffMessages(const TiffMessages&) = delete;
    TiffMessages& operator=(const TiffMessages&) = delete;

    /// Options for TIFFClientOpenExt/TIFFFdOpenExt that route the handle's messages here;
    /// null when libtiff could not allocate them.
    TIFFOpenOptions* options() const { return options_.get(); }
    /// True when libtiff has reported anything since the last `clear`, or an I/O call failed.
    bool any() const
    {
        return !firstError_.empty() || !systemError_.empty() || !firstWarning_.empty();
    }
    /// Forgets what was reported so far: warnings of a file's header are no concern of its data.
    void clear();
    /// The first error reported, else the reason of the I/O call that failed, else the first
    /// warning; empty when there was none.
    const std::string& first() const
    {
        return !firstError_.empty() ? firstError_
            : !systemError_.empty() ? systemError_
                                    : firstWarning_;
    }
    /// `what`, followed by libtiff's reason when it gave one.
    std::string explain(const std::string& what) const;
    /// Notes the errno of a read, write or seek of the handle's file that failed, which
    /// libtiff's messages leave out ("Write error at scanline 0"): the error it reports next
    /// ends with its text ("...: No space left on device"). For the I/O procedures of a
    /// TIFFClientOpenExt handle; the first failure is the one kept.
    void systemError(int error);

private:
    static int onError(TIFF*, void* self, const char* module, const char* format, va_list args);
    static int onWarning(TIFF*, void* self, const char* module, const char* format, va_list args);

    struct OptionsFree {
        void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
    };
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options_;
    std::string firstError_;
    std::string systemError_; // the text of the first failed I/O call's errno
    std::string firstWarning_;
};

} // namespace host
