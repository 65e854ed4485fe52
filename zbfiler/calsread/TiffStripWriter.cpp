// TIFF output that carries the CALS G4 data over without decoding it.

#include "TiffStripWriter.h"

#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/host/FileError.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace calsread {

namespace {

// libtiff's own descriptor procedures lose the errno of a failed write, so that a full disk
// would read "Write error at scanline 0": these note it, for the error that libtiff reports.
TiffStripWriter::Output& outputOf(thandle_t handle)
{
    return *static_cast<TiffStripWriter::Output*>(handle);
}

tsize_t readProc(thandle_t handle, tdata_t data, tsize_t length)
{
    auto& output = outputOf(handle);
    for (;;) {
        const ssize_t n = ::read(output.fd, data, static_cast<std::size_t>(length));
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            output.messages->systemError(errno);
            return -1;
        }
    }
}

tsize_t writeProc(thandle_t handle, tdata_t data, tsize_t length)
{
    auto& output = outputOf(handle);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    tsize_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(output.fd, bytes + done, static_cast<std::size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            output.messages->systemError(n < 0 ? errno : EIO);
            return -1;
        }
        done += n;
    }
    return done;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto& output = outputOf(handle);
    const off_t at = ::lseek(output.fd, static_cast<off_t>(offset), whence);
    if (at < 0) {
        output.messages->systemError(errno);
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(at);
}

int closeProc(thandle_t handle) { return ::close(outputOf(handle).fd); }

toff_t sizeProc(thandle_t handle)
{
    struct stat st { };
    return ::fstat(outputOf(handle).fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }

void unmapProc(thandle_t, tdata_t, toff_t) { }

} // namespace

TiffStripWriter::TiffStripWriter(int fd, const CalsHeader& header)
{
    if (!messages_.options())
        throw std::bad_alloc();
    // libtiff closes the descriptor it writes to; the caller keeps its own.
    output_ = { ::fcntl(fd, F_DUPFD_CLOEXEC, 0), &messages_ };
    if (output_.fd < 0)
        failed(std::strerror(errno));
    tiff_.reset(TIFFClientOpenExt("TIFF output", "w", &output_, readProc, writeProc, seekProc,
        closeProc, sizeProc, mapProc, unmapProc, messages_.options()));
    if (!tiff_) {
        ::close(output_.fd);
        failed(messages_.any() ? messages_.first() : "TIFFClientOpenExt failed");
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
    TIFFSetField(t, TIFFTAG_ORIENTATION, calsformat::tiffOrientation(header.orientation));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, dpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (messages_.any())
        failed(messages_.first());
}

TiffStripWriter::~TiffStripWriter() = default;

void TiffStripWriter::failed(const std::string& error)
{
    // Closing the handle may bring more messages: the first fault is the one told.
    host::FileError fault("cannot write: " + error);
    tiff_.reset();
    throw fault;
}

TIFF* TiffStripWriter::handle() const
{
    if (!tiff_)
        throw std::logic_error("the TIFF is finished, or failed");
    return tiff_.get();
}

void TiffStripWriter::append(std::span<const std::uint8_t> data)
{
    // Each raw write to the same strip appends to it. libtiff takes a non-const buffer here but
    // only writes it out.
    auto* bytes = const_cast<std::uint8_t*>(data.data());
    if (TIFFWriteRawStrip(handle(), 0, bytes, static_cast<tmsize_t>(data.size())) < 0
        || messages_.any())
        failed(messages_.any() ? messages_.first() : "libtiff could not write the strip");
}

void TiffStripWriter::finish()
{
    const bool written = TIFFFlush(handle()) == 1 && !messages_.any();
    tiff_.reset();
    if (!written || messages_.any())
        failed(messages_.any() ? messages_.first() : "libtiff could not write the TIFF");
}

} // namespace calsread
