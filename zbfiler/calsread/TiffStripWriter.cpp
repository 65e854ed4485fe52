// TIFF output that carries the CALS G4 data over without decoding it.

#include "TiffStripWriter.h"

#include "host/TiffMessages.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace calsread {

namespace {

// TIFF Orientation by CALS orientation code: the geometry of each rorient text (pel path, then
// line progression counter-clockwise from it) as TIFF's row-0/column-0 corners.
constexpr std::uint16_t kTiffOrientations[kOrientationCount] = {
    ORIENTATION_TOPLEFT, // 000,270
    ORIENTATION_TOPRIGHT, // 180,090
    ORIENTATION_BOTLEFT, // 000,090
    ORIENTATION_BOTRIGHT, // 180,270
    ORIENTATION_LEFTTOP, // 270,090
    ORIENTATION_LEFTBOT, // 090,270
    ORIENTATION_RIGHTTOP, // 270,270
    ORIENTATION_RIGHTBOT, // 090,090
};

} // namespace

std::uint16_t tiffOrientation(unsigned calsOrientation)
{
    return calsOrientation < kOrientationCount ? kTiffOrientations[calsOrientation]
                                               : ORIENTATION_TOPLEFT;
}

bool writeTiffStrip(
    int fd, const CalsHeader& header, std::span<const std::uint8_t> g4Data, std::string& error)
{
    host::TiffMessages messages;
    if (!messages.options()) {
        error = "out of memory";
        return false;
    }
    // libtiff closes the descriptor it writes to; the caller keeps its own.
    const int tiffFd = ::dup(fd);
    if (tiffFd < 0) {
        error = std::strerror(errno);
        return false;
    }
    host::TiffHandle tiff(TIFFFdOpenExt(tiffFd, "TIFF output", "w", messages.options()));
    if (!tiff) {
        ::close(tiffFd);
        error = messages.any() ? messages.first() : "TIFFFdOpenExt failed";
        return false;
    }
    TIFF* t = tiff.get();
    const auto dpi = static_cast<float>(header.density);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, header.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, header.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, header.height);
    TIFFSetField(t, TIFFTAG_ORIENTATION, tiffOrientation(header.orientation));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, dpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // libtiff takes a non-const buffer here but only writes it out.
    auto* data = const_cast<std::uint8_t*>(g4Data.data());
    const bool written = TIFFWriteRawStrip(t, 0, data, static_cast<tmsize_t>(g4Data.size())) >= 0
        && TIFFFlush(t) == 1 && !messages.any();
    tiff.reset();
    if (!written || messages.any()) {
        error = messages.any() ? messages.first() : "libtiff could not write the TIFF";
        return false;
    }
    return true;
}

} // namespace calsread
