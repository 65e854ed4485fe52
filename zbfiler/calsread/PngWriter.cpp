// PNG output through libpng. The functions that call libpng set its jump target first and hold
// only plain data, so that a longjmp out of libpng skips no destructor.

#include "PngWriter.h"
#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/host/FileError.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <png.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace calsread {

// Feeds rows to libpng and collects the bytes it produces in a buffer, which drain() writes to the
// descriptor. PngWriter calls the plain png functions, libpng calls back into onWrite() and
// onError(), and a failure there travels back as a longjmp, then as false, then as the exception
// from failed(), with its text kept in PngState. begin() must succeed before writeRow(), and
// finish() is what sends the last buffered bytes.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    int fd = -1;
    char error[256] = {};
    unsigned char buffer[1 << 16];
    std::size_t used = 0;
};

namespace {

constexpr double kMetresPerInch = calsformat::kCentimetresPerInch / 100;

void onError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->error, sizeof state->error, "%s", message);
    // libpng forbids an error handler to return. The jump lands in whichever of pngHeader(),
    // pngRow() or pngEnd() is running.
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) { }

// Writes out the buffer; false with the system's message in state->error.
bool drain(PngState* state)
{
    std::size_t done = 0;
    while (done < state->used) {
        const ssize_t n = ::write(state->fd, state->buffer + done, state->used - done);
        if (n < 0 && errno == EINTR)
            continue;
        // write() sets no errno when it returns 0, so that case is reported as EIO instead of
        // being retried for ever.
        if (n <= 0) {
            std::snprintf(
                state->error, sizeof state->error, "%s", std::strerror(n < 0 ? errno : EIO));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    state->used = 0;
    return true;
}

void onWrite(png_structp png, png_bytep data, std::size_t length)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    while (length > 0) {
        if (state->used == sizeof state->buffer && !drain(state))
            png_longjmp(png, 1); // state->error says why
        const std::size_t n = std::min(length, sizeof state->buffer - state->used);
        std::memcpy(state->buffer + state->used, data, n);
        state->used += n;
        data += n;
        length -= n;
    }
}

// Flush requests are ignored: bytes leave when the buffer is full or in finish().
void onFlush(png_structp) { }

bool pngCreate(PngState* state)
{
    // Both create calls report failure by null, so no jump target is set here; what was made stays
    // in state for pngDestroy().
    state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, onError, onWarning);
    if (state->png == nullptr)
        return false;
    state->info = png_create_info_struct(state->png);
    if (state->info == nullptr)
        return false;
    png_set_write_fn(state->png, state, onWrite, onFlush);
    return true;
}

bool pngHeader(PngState* state, png_uint_32 width, png_uint_32 height, png_uint_32 perMetre)
{
    // Each function that may be jumped into sets the target anew, since a jump into a frame that
    // has returned is undefined.
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    png_set_IHDR(state->png, state->info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(state->png, state->info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_write_info(state->png, state->info);
    return true;
}

bool pngRow(PngState* state, png_bytep row)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    png_write_row(state->png, row);
    return true;
}

bool pngEnd(PngState* state)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    png_write_end(state->png, nullptr);
    return true;
}

void pngDestroy(PngState* state)
{
    if (state->png != nullptr)
        png_destroy_write_struct(&state->png, state->info != nullptr ? &state->info : nullptr);
}

} // namespace

PngWriter::PngWriter(int fd)
    : fd_(fd)
{
}

PngWriter::~PngWriter()
{
    if (state_)
        pngDestroy(state_.get());
}

void PngWriter::failed()
{
    throw host::FileError(std::string("cannot write: ")
        + (state_ && state_->error[0] != '\0' ? state_->error : "libpng could not write the PNG"));
}

void PngWriter::begin(std::uint32_t width, std::uint32_t height, std::uint32_t dotsPerInch)
{
    state_.reset(new PngState);
    rowBytes_ = (static_cast<std::size_t>(width) + 7) / 8;
    // The unused low bits of the last byte: width 10 gives 0xFF >> 2 = 0x3F, six pad bits.
    padBits_ = static_cast<std::uint8_t>(width % 8 == 0 ? 0 : 0xFF >> (width % 8));
    row_.reset(new std::uint8_t[rowBytes_]);
    state_->fd = fd_;
    // libpng makes its structs with malloc, and says no more than that it could not.
    if (!pngCreate(state_.get()))
        throw std::bad_alloc();
    // Rounds to the nearest whole number: 200 / 0.0254 is about 7874.02, which gives 7874 pels per
    // metre.
    const auto perMetre = static_cast<png_uint_32>(dotsPerInch / kMetresPerInch + 0.5);
    // libpng refuses a width of 0 here, so after a successful begin() writeRow() can rely on
    // rowBytes_ being at least 1.
    if (!pngHeader(state_.get(), width, height, perMetre))
        failed();
}

void PngWriter::writeRow(std::span<const std::uint8_t> row)
{
    if (row.size() < rowBytes_)
        throw std::invalid_argument("short row");
    for (std::size_t i = 0; i < rowBytes_; ++i)
        row_[i] = static_cast<std::uint8_t>(~row[i]);
    // The pad bits come out white, so that equal images give equal files.
    row_[rowBytes_ - 1] |= padBits_;
    if (!pngRow(state_.get(), row_.get()))
        failed();
}

void PngWriter::finish()
{
    // The order matters: pngEnd() still adds compressed data and the closing chunk to the buffer
    // that drain() then empties.
    if (!pngEnd(state_.get()) || !drain(state_.get()))
        failed();
}

} // namespace calsread
