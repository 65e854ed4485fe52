#pragma once
/// Writes the G4 data of a CALS file, unchanged, as the one strip of a TIFF file.

#include "CalsHeader.h"
#include <zbfiler/host/TiffMessages.h>

#include <cstdint>
#include <span>
#include <string>

namespace calsread {

/// Writes to a file descriptor (which stays the caller's) a TIFF of a CALS header's size,
/// resolution and orientation whose one strip is G4 data handed over in pieces: CCITT Group 4,
/// MinIsWhite, MSB-first fill order. The data goes out as it comes; the directory at finish().
/// The constructor and every call throw host::FileError ("cannot write: ...") when the output
/// cannot be written, and std::bad_alloc; the file is then unfinished, and a later call throws
/// std::logic_error.
class TiffStripWriter {
public:
    TiffStripWriter(int fd, const CalsHeader& header);
    TiffStripWriter(const TiffStripWriter&) = delete;
    TiffStripWriter& operator=(const TiffStripWriter&) = delete;
    ~TiffStripWriter();

    /// Appends the next piece of the strip.
    void append(std::span<const std::uint8_t> data);
    /// Writes the directory after the last piece.
    void finish();

    /// The file libtiff writes through: a descriptor of its own, whose failed calls are noted
    /// in `messages` with their errno.
    struct Output {
        int fd = -1;
        host::TiffMessages* messages = nullptr;
    };

private:
    [[noreturn]] void failed(const std::string& error);
    TIFF* handle() const;

    host::TiffMessages messages_;
    Output output_; // closed by libtiff with the handle
    host::TiffHandle tiff_;
};

} // namespace calsread
