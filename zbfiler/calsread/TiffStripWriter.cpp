// TIFF output that carries the CALS G4 data over without decoding it.

#include "TiffStripWriter.h"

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

TiffStripWriter::TiffStripWriter(int fd, const CalsHeader& header)
{
    if (!messages_.options()) {
        error_ = "out of memory";
        return;
    }
    // libtiff closes the descriptor it writes to; the caller keeps its own.
    const int tiffFd = ::dup(fd);
    if (tiffFd < 0) {
        error_ = std::strerror(errno);
        return;
    }
    tiff_.reset(TIFFFdOpenExt(tiffFd, "TIFF output", "w", messages_.options()));
    if (!tiff_) {
        ::close(tiffFd);
        error_ = messages_.any() ? messages_.first() : "TIFFFdOpenExt failed";
        return;
    }
    TIFF* t = tiff_.get();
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
    if (messages_.any())
        failed(messages_.first());
}

TiffStripWriter::~TiffStripWriter() = default;

bool TiffStripWriter::failed(std::string error)
{
    error_ = std::move(error);
    tiff_.reset();
    return false;
}

bool TiffStripWriter::append(std::span<const std::uint8_t> data)
{
    if (!tiff_)
        return false;
    // Each raw write to the same strip appends to it. libtiff takes a non-const buffer here but
    // only writes it out.
    auto* bytes = const_cast<std::uint8_t*>(data.data());
    if (TIFFWriteRawStrip(tiff_.get(), 0, bytes, static_cast<tmsize_t>(data.size())) < 0
        || messages_.any())
        return failed(messages_.any() ? messages_.first() : "libtiff could not write the strip");
    return true;
}

bool TiffStripWriter::finish()
{
    if (!tiff_)
        return false;
    const bool written = TIFFFlush(tiff_.get()) == 1 && !messages_.any();
    tiff_.reset();
    if (!written || messages_.any())
        return failed(messages_.any() ? messages_.first() : "libtiff could not write the TIFF");
    return true;
}

} // namespace calsread
