#pragma once
/// Catches what libtiff reports on one TIFF handle, errors and warnings alike, instead of letting
/// it print to stderr. Reading is strict: a warning of the G4 decoder (premature end of data, a
/// row of the wrong length) marks a fault as much as an error does.

#include <tiffio.h>

#include <cstdarg>
#include <memory>
#include <string>

namespace calsread {

class TiffMessages {
public:
    /// The largest single allocation libtiff may make for a handle opened with `options()`:
    /// a row buffer or the decoder's run arrays for a 999999-pel line are far below it.
    static constexpr tmsize_t kMaxSingleAllocation = 64 << 20;

    TiffMessages();
    TiffMessages(const TiffMessages&) = delete;
    TiffMessages& operator=(const TiffMessages&) = delete;

    /// Options for TIFFClientOpenExt/TIFFFdOpenExt that send the handle's messages here; null
    /// when libtiff could not allocate them. Owned by this object.
    TIFFOpenOptions* options() const { return options_.get(); }

    bool any() const { return !first_.empty(); }
    /// The first message since construction, as "module: text".
    const std::string& first() const { return first_; }

private:
    static int take(TIFF*, void* self, const char* module, const char* format, va_list args);

    struct OptionsFree {
        void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
    };
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options_;
    std::string first_;
};

/// Closes a TIFF handle.
struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

} // namespace calsread
