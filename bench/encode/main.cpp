// bench-g4encode: the least work a CALS save can do. Reads the rows of a PBM (P4) image and
// codes them with libtiff's Group 4 encoder into a single-strip TIFF, one row in memory.

#include <CLI/CLI.hpp>
#include <tiffio.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

struct PbmSize {
    std::uint32_t width;
    std::uint32_t height;
};

// One header number, after whitespace and comments; nothing if there is none.
std::optional<std::uint32_t> headerNumber(std::FILE* in)
{
    int c = std::fgetc(in);
    while (c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        if (c == '#')
            while (c != '\n' && c != EOF)
                c = std::fgetc(in);
        c = std::fgetc(in);
    }
    if (c < '0' || c > '9')
        return std::nullopt;
    std::uint64_t value = 0;
    for (; c >= '0' && c <= '9'; c = std::fgetc(in)) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    // One whitespace byte ends the number; after the height it is the last header byte.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<PbmSize> readP4Header(std::FILE* in)
{
    if (std::fgetc(in) != 'P' || std::fgetc(in) != '4')
        return std::nullopt;
    const auto width = headerNumber(in);
    const auto height = width ? headerNumber(in) : std::nullopt;
    if (!height || *width == 0 || *height == 0)
        return std::nullopt;
    return PbmSize { *width, *height };
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app { "Codes the rows of a PBM (P4) image in CCITT Group 4 into a one-strip TIFF." };
    std::string input;
    std::string output;
    float dpi = 200;
    app.add_option("--dpi", dpi, "Resolution to record in the TIFF")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("IN.pbm", input, "Input image")->required();
    app.add_option("OUT.tif", output, "Output TIFF")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2; // misuse is 2, as with the other tools
    }

    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(input.c_str(), "rb"));
    if (!in) {
        std::fprintf(stderr, "bench-g4encode: %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    const auto size = readP4Header(in.get());
    if (!size) {
        std::fprintf(stderr, "bench-g4encode: %s: not a P4 PBM image\n", input.c_str());
        return 1;
    }
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(output.c_str(), "w"));
    if (!tif)
        return 1; // libtiff has said why
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, size->width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, size->height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE); // PBM's 1 is black
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, size->height);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, dpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);

    std::vector<std::uint8_t> row((size->width + 7) / 8);
    for (std::uint32_t y = 0; y < size->height; ++y) {
        if (std::fread(row.data(), 1, row.size(), in.get()) != row.size()) {
            std::fprintf(stderr, "bench-g4encode: %s: ends at row %u of %u\n", input.c_str(), y,
                size->height);
            return 1;
        }
        if (TIFFWriteScanline(t, row.data(), y, 0) != 1)
            return 1;
    }
    // The directory goes out here, where a failure can still be told; TIFFClose reports none.
    return TIFFWriteDirectory(t) == 1 ? 0 : 1;
}
