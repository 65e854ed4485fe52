// bench-g4decode: the least work a check of Group 4 data can do. Decodes every row of page 1 of a
// one-strip G4 TIFF (as bench-g4encode writes it) with libtiff's decoder, one row in memory, and
// keeps nothing. Any warning or error of libtiff's fails it.

#include <CLI/CLI.hpp>
#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

bool complained = false;

int onMessage(TIFF*, void*, const char* module, const char* format, va_list args)
{
    complained = true;
    std::fprintf(stderr, "bench-g4decode: %s: ", module != nullptr ? module : "libtiff");
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app { "Decodes every row of a one-strip Group 4 TIFF with libtiff, keeping nothing." };
    std::string input;
    app.add_option("IN.tif", input, "Input TIFF")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(
        TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onMessage, nullptr);
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpenExt(input.c_str(), "r", options.get()));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t compression = 0;
    if (!tiff || TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1
        || TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1
        || TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression) != 1
        || compression != COMPRESSION_CCITTFAX4 || TIFFNumberOfStrips(tiff.get()) != 1) {
        std::fprintf(stderr, "bench-g4decode: %s: not a one-strip Group 4 TIFF\n", input.c_str());
        return 1;
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize64(tiff.get())));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff.get(), row.data(), y, 0) < 0 || complained) {
            std::fprintf(
                stderr, "bench-g4decode: %s: row %u does not decode\n", input.c_str(), y + 1);
            return 1;
        }
    }
    return 0;
}
