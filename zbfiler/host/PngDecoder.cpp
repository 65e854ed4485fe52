// libpng's reading behind plain functions. A libpng error longjmps back to the setjmp of the
// function that called into libpng; these functions and the callbacks below hold no C++ object
// with a destructor, so that nothing is left undone by the jump.

#include "PngDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>

namespace host::png {

struct Decoder {
    png_structp png;
    png_infop info;
    ReadProc read;
    void* context;
    bool ended; // the input ran out
    char error[256];
};

namespace {

constexpr png_alloc_size_t kMaxChunkBytes = 1 << 20;

// The ancillary chunks that libpng knows and this host does not use: five bytes each, the name
// and a NUL. (It uses tRNS and pHYs.)
constexpr png_byte kIgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0"
                                      "sCAL\0sBIT\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";

void setError(Decoder* d, const char* text)
{
    std::snprintf(d->error, sizeof d->error, "%s", text);
}

void onError(png_structp png, png_const_charp message)
{
    auto* d = static_cast<Decoder*>(png_get_error_ptr(png));
    // A message set by the read procedure stands; libpng's own otherwise.
    if (d->error[0] == '\0')
        setError(d, message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) { }

void onRead(png_structp png, png_bytep data, std::size_t length)
{
    auto* d = static_cast<Decoder*>(png_get_io_ptr(png));
    const long got = d->read(d->context, data, length, d->error, sizeof d->error);
    if (got < 0)
        png_error(png, d->error);
    if (static_cast<std::size_t>(got) != length) {
        d->ended = true;
        png_error(png, "the file ends early");
    }
}

} // namespace

Decoder* create(ReadProc read, void* context) noexcept
{
    auto* d = static_cast<Decoder*>(std::calloc(1, sizeof(Decoder)));
    if (d == nullptr)
        return nullptr;
    d->read = read;
    d->context = context;
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, onError, onWarning);
    if (d->png != nullptr)
        d->info = png_create_info_struct(d->png);
    if (d->png == nullptr || d->info == nullptr) {
        destroy(d);
        return nullptr;
    }
    png_set_read_fn(d->png, d, onRead);
    return d;
}

void destroy(Decoder* d) noexcept
{
    if (d == nullptr)
        return;
    png_destroy_read_struct(&d->png, d->info != nullptr ? &d->info : nullptr, nullptr);
    std::free(d);
}

bool readHeader(Decoder* d, Header* h) noexcept
{
    d->error[0] = '\0';
    if (setjmp(png_jmpbuf(d->png)) != 0)
        return false;
    // The sides are limited by the module, which names what it refuses: not by libpng's own
    // limit of a million, which would say less.
    png_set_user_limits(d->png, 0x7fffffff, 0x7fffffff);
    // libpng holds a chunk other than the image data whole, of the length the file claims: a
    // few bytes could claim a gigabyte. The chunks this host has no use for (text, profiles,
    // and the rest) are skipped unread, and no chunk it reads may be large.
    png_set_keep_unknown_chunks(d->png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(d->png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
        static_cast<int>(sizeof kIgnoredChunks / 5));
    png_set_chunk_malloc_max(d->png, kMaxChunkBytes);
    png_read_info(d->png, d->info);
    int interlace = 0;
    png_uint_32 width = 0, height = 0;
    png_get_IHDR(d->png, d->info, &width, &height, &h->bitDepth, &h->colourType, &interlace,
        nullptr, nullptr);
    h->width = width;
    h->height = height;
    h->interlaced = interlace != PNG_INTERLACE_NONE;
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(d->png, d->info, &x, &y, &unit) != 0) {
        h->hasPhys = true;
        h->physPerMetre = unit == PNG_RESOLUTION_METER;
        h->physX = x;
        h->physY = y;
    }
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(d->png, d->info, &palette, &entries) != 0) {
        h->paletteSize = entries;
        for (int i = 0; i < entries && i < 256; ++i) {
            h->palette[i][0] = palette[i].red;
            h->palette[i][1] = palette[i].green;
            h->palette[i][2] = palette[i].blue;
            h->palette[i][3] = 255;
        }
    }
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p colour = nullptr;
    if (png_get_tRNS(d->png, d->info, &alphas, &alphaCount, &colour) != 0) {
        if (h->colourType == PNG_COLOR_TYPE_PALETTE) {
            for (int i = 0; i < alphaCount && i < 256; ++i)
                h->palette[i][3] = alphas[i];
        } else if (colour != nullptr) {
            h->hasTransparentColour = true;
            if (h->colourType == PNG_COLOR_TYPE_GRAY) {
                h->transparent[0] = colour->gray;
            } else {
                h->transparent[0] = colour->red;
                h->transparent[1] = colour->green;
                h->transparent[2] = colour->blue;
            }
        }
    }
    // Samples of 1, 2 and 4 bits one a byte, not scaled; except 1-bit grey, which is already
    // a row of bits.
    if (h->bitDepth < 8 && !(h->colourType == PNG_COLOR_TYPE_GRAY && h->bitDepth == 1))
        png_set_packing(d->png);
    if (h->interlaced)
        png_set_interlace_handling(d->png);
    png_read_update_info(d->png, d->info);
    return true;
}

std::size_t rowBytes(const Decoder* d) noexcept { return png_get_rowbytes(d->png, d->info); }

bool readRow(Decoder* d, std::uint8_t* row) noexcept
{
    d->error[0] = '\0';
    if (setjmp(png_jmpbuf(d->png)) != 0)
        return false;
    png_read_row(d->png, row, nullptr);
    return true;
}

bool readImage(Decoder* d, std::uint8_t** rows) noexcept
{
    d->error[0] = '\0';
    if (setjmp(png_jmpbuf(d->png)) != 0)
        return false;
    png_read_image(d->png, rows);
    return true;
}

bool endedEarly(const Decoder* d) noexcept { return d->ended; }

const char* pngError(const Decoder* d) noexcept { return d->error; }

} // namespace host::png
