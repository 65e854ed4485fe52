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
class TiffStripWriter {
public:
    /// False from every call after a failure, with error() set.
    TiffStripWriter(int fd, const CalsHeader& header);
    TiffStripWriter(const TiffStripWriter&) = delete;
    TiffStripWriter& operator=(const TiffStripWriter&) = delete;
    ~TiffStripWriter();

    /// Appends the next piece of the strip.
    bool append(std::span<const std::uint8_t> data);
    /// Writes the directory after the last piece.
    bool finish();

    const std::string& error() const { return error_; }

    /// The file libtiff writes through: a descriptor of its own, whose failed calls are noted
    /// in `messages` with their errno.
    struct Output {
        int fd = -1;
        host::TiffMessages* messages = nullptr;
    };

private:
    bool failed(std::string error);

    host::TiffMessages messages_;
    Output output_; // closed by libtiff with the handle
    host::TiffHandle tiff_;
    std::string error_;
};

} // namespace calsread
