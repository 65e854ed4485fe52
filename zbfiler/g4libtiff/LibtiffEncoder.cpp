/*
 * Codes bi-level rows as one G4 strip by letting libtiff write a TIFF to a virtual file that
 * stores nothing. Capture, shared by the client procedures and the class, tracks that file's
 * position and size and says whether the bytes being written belong to the strip. The constructor
 * lets the header pass and then turns capturing on; writeRows and finish drive libtiff, whose
 * flushes reach the sink through writeProc. All rows must be written before finish. A refusal by
 * the sink is returned as false, while other failures are thrown.
 */
#include "LibtiffEncoder.h"

#include <zbfiler/host/FileError.h>

#include <algorithm>
#include <new>

namespace g4libtiff {

namespace {

LibtiffEncoder::Capture& captureOf(thandle_t handle)
{
    return *static_cast<LibtiffEncoder::Capture*>(handle);
}

// Reports end of file, since nothing written is kept for reading back.
tsize_t readProc(thandle_t, tdata_t, tsize_t) { return 0; }

tsize_t writeProc(thandle_t handle, tdata_t data, tsize_t length)
{
    auto& c = captureOf(handle);
    const auto n = static_cast<std::uint64_t>(length);
    // Outside the strip the bytes are only counted, so libtiff sees a file that grows as it
    // expects.
    if (c.capturing) {
        // After a refusal the sink isn't called again, even if libtiff tries another write.
        if (c.sinkRefused)
            return -1;
        // The strip's bytes come in order, one after the other; anything else is a libtiff
        // behaviour this class does not know, and must not pass for image data.
        if (c.position != c.expected) {
            c.outOfOrder = true;
            return -1;
        }
        if (!c.sink(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length))) {
            c.sinkRefused = true;
            return -1;
        }
        c.expected += n;
    }
    c.position += n;
    // The maximum, because a write after seeking back must not shrink the file.
    c.size = std::max(c.size, c.position);
    return length;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto& c = captureOf(handle);
    // SEEK_SET counts from 0. The offset is unsigned, so a negative one works by wrapping in the
    // addition.
    const std::uint64_t base = whence == SEEK_CUR ? c.position : whence == SEEK_END ? c.size : 0;
    c.position = base + offset;
    return c.position;
}

int closeProc(thandle_t) { return 0; }

toff_t sizeProc(thandle_t handle) { return captureOf(handle).size; }

// Zero says that mapping isn't available.
int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }

void unmapProc(thandle_t, tdata_t, toff_t) { }

} // namespace

LibtiffEncoder::LibtiffEncoder(
    std::uint32_t width, std::uint32_t height, Sink sink, std::size_t pieceSize)
    : width_(width)
    , height_(height)
{
    capture_.sink = std::move(sink);
    if (messages_.options() == nullptr)
        throw std::bad_alloc();
    tiff_.reset(TIFFClientOpenExt("G4 coding", "w", &capture_, readProc, writeProc, seekProc,
        closeProc, sizeProc, mapProc, unmapProc, messages_.options()));
    if (tiff_ == nullptr)
        throw host::FileError(messages_.explain("cannot set up Group 4 coding"));
    // The chain stops at the first call that fails. ROWSPERSTRIP equal to the height makes the
    // whole image a single strip.
    const bool ready = TIFFSetField(tiff_.get(), TIFFTAG_IMAGEWIDTH, width) == 1
        && TIFFSetField(tiff_.get(), TIFFTAG_IMAGELENGTH, height) == 1
        && TIFFSetField(tiff_.get(), TIFFTAG_BITSPERSAMPLE, 1) == 1
        && TIFFSetField(tiff_.get(), TIFFTAG_SAMPLESPERPIXEL, 1) == 1
        && TIFFSetField(tiff_.get(), TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) == 1
        && TIFFSetField(tiff_.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == 1
        && TIFFSetField(tiff_.get(), TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == 1
        && TIFFSetField(tiff_.get(), TIFFTAG_ROWSPERSTRIP, height) == 1
        // The coding buffer: libtiff hands it to the write procedure each time it fills.
        && TIFFWriteBufferSetup(tiff_.get(), nullptr, static_cast<tmsize_t>(pieceSize)) == 1;
    if (!ready)
        throw host::FileError(messages_.explain("cannot set up Group 4 coding"));
    // Only now, with the header already written, do bytes count as image data. The strip's first
    // byte is expected at the current end of the file.
    capture_.capturing = true;
    capture_.expected = capture_.size;
}

// tiff_ is declared after capture_ and messages_, so it is destroyed before them and its closing
// writes still find both alive.
LibtiffEncoder::~LibtiffEncoder()
{
    // Whatever libtiff writes now (its directory) is dropped.
    capture_.capturing = false;
}

bool LibtiffEncoder::writeRows(std::uint8_t* rows, std::uint32_t count)
{
    // Subtracting can't wrap, as rowsWritten_ never exceeds height_, whereas rowsWritten_ + count
    // could.
    if (finished_ || count > height_ - rowsWritten_)
        throw host::FileError("more rows than the image has");
    const std::size_t bytes = (static_cast<std::size_t>(width_) + 7) / 8;
    for (std::uint32_t i = 0; i < count; ++i, ++rowsWritten_) {
        const int written = TIFFWriteScanline(tiff_.get(), rows + i * bytes, rowsWritten_, 0);
        // Tested before `written`, because a refusal makes libtiff's own write fail and would
        // otherwise be thrown as a coding error.
        if (capture_.sinkRefused)
            return false;
        if (written < 0 || capture_.outOfOrder)
            throw host::FileError(messages_.explain(
                "Group 4 coding failed at row " + std::to_string(rowsWritten_ + 1)));
    }
    return true;
}

bool LibtiffEncoder::finish()
{
    if (finished_ || rowsWritten_ != height_)
        throw host::FileError("Group 4 coding ended before the last row");
    // Set before the flush, so a second finish or a later writeRows throws whatever the outcome
    // here.
    finished_ = true;
    // Pushes out the coded bytes still in libtiff's buffer, so the sink may be called once more
    // and may refuse here too.
    const int flushed = TIFFFlushData(tiff_.get());
    // The strip is complete; what libtiff writes from here on is no image data.
    capture_.capturing = false;
    if (capture_.sinkRefused)
        return false;
    if (flushed != 1 || capture_.outOfOrder)
        throw host::FileError(messages_.explain("Group 4 coding failed at the end of the image"));
    return true;
}

} // namespace g4libtiff
