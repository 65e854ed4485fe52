// PngReader in the library: a PNG read row by row to bits, black and white taken as it stands
// and everything else through the threshold rule; its resolution; and the refusals of a file
// it cannot read, each with its message. The PNG files are written byte by byte, without libpng.

#include <zbfiler/host/FileError.h>
#include <zbfiler/host/InputFile.h>
#include <zbfiler/host/PngReader.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/GreyFixtures.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using fixtures::pngFile;

// The page of `png`, at `threshold`, as "1" black and "0" white, a row a line.
std::string pixelsOf(const std::string& png, host::Threshold threshold = {})
{
    const fixtures::TempDir dir;
    host::PngReader reader(
        std::make_unique<host::InputFile>(dir.write("in.png", png)), 1, threshold);
    std::string text;
    std::vector<std::uint8_t> row(reader.rowBytes());
    for (std::uint32_t y = 0; y < reader.info().height; ++y) {
        reader.readRows(row.data(), 1);
        for (std::uint32_t x = 0; x < reader.info().width; ++x)
            text += (row[x / 8] & (0x80 >> (x % 8))) != 0 ? '1' : '0';
        text += '\n';
    }
    return text;
}

// What reading all of `png` throws.
std::string failureOf(
    const std::string& png, std::uint32_t page = 1, host::Threshold threshold = {})
{
    const fixtures::TempDir dir;
    try {
        host::PngReader reader(
            std::make_unique<host::InputFile>(dir.write("in.png", png)), page, threshold);
        std::vector<std::uint8_t> rows(reader.rowBytes() * reader.info().height);
        reader.readRows(rows.data(), reader.info().height);
    } catch (const host::FileError& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace

TEST(PngReader, BlackAndWhiteIsTakenAsItStands)
{
    EXPECT_EQ(pixelsOf(pngFile(3, 2, { .bitDepth = 1 }, { 0, 1, 0, 1, 1, 0 })), "101\n001\n");
    // 1-bit grey whose black is the transparent colour: all white.
    EXPECT_EQ(
        pixelsOf(pngFile(2, 1, { .bitDepth = 1, .trns = std::string(2, '\0') }, { 0, 1 })), "00\n");
    EXPECT_EQ(pixelsOf(pngFile(3, 1,
                  { .bitDepth = 1, .colourType = 3, .palette = { { 255, 255, 255 }, { 0, 0, 0 } } },
                  { 0, 1, 1 })),
        "011\n");
}

TEST(PngReader, GreyColourAndPaletteGoByTheThreshold)
{
    EXPECT_EQ(pixelsOf(pngFile(4, 1, {}, { 0, 127, 128, 255 }), 50), "1100\n");
    EXPECT_EQ(pixelsOf(pngFile(2, 1, { .bitDepth = 16 }, { 32767, 32768 }), 50), "10\n");
    EXPECT_EQ(pixelsOf(pngFile(3, 1, { .colourType = 2 }, { 255, 0, 0, 0, 255, 0, 0, 0, 255 }), 50),
        "101\n");
    // Alpha composited on white: transparent black is white.
    EXPECT_EQ(pixelsOf(pngFile(2, 1, { .colourType = 4 }, { 0, 255, 0, 0 }), 50), "10\n");
    EXPECT_EQ(
        pixelsOf(pngFile(2, 1, { .colourType = 3, .palette = { { 255, 0, 0 }, { 0, 255, 0 } } },
                     { 0, 1 }),
            50),
        "10\n");
    // An interlaced image gives the same rows.
    const fixtures::Samples ramp { 0, 40, 80, 120, 160, 200, 240, 255, 30, 60, 90, 130 };
    EXPECT_EQ(pixelsOf(pngFile(4, 3, { .interlaced = true }, ramp), 50),
        pixelsOf(pngFile(4, 3, {}, ramp), 50));
}

TEST(PngReader, AnImageThatNeedsAThresholdIsRefusedByItsKind)
{
    EXPECT_EQ(failureOf(pngFile(1, 1, {}, { 0 })),
        "is an 8-bit greyscale PNG image; add --threshold N to make it bi-level");
    EXPECT_EQ(failureOf(pngFile(1, 1, { .bitDepth = 16, .colourType = 6 }, { 0, 0, 0, 0 })),
        "is a 16-bit RGB PNG image with alpha; add --threshold N to make it bi-level");
    EXPECT_EQ(failureOf(pngFile(
                  1, 1, { .colourType = 3, .palette = { { 0, 0, 0 }, { 9, 9, 9 } } }, { 0 })),
        "is an 8-bit palette PNG image; add --threshold N to make it bi-level");
}

TEST(PngReader, ResolutionComesFromPhys)
{
    const fixtures::TempDir dir;
    const auto resolutionOf = [&](const fixtures::PngOptions& options) {
        host::PngReader reader(
            std::make_unique<host::InputFile>(dir.write("in.png", pngFile(1, 1, options, { 0 }))),
            1, 50);
        return reader.info().resolution;
    };
    EXPECT_FALSE(resolutionOf({}));
    const auto perMetre
        = resolutionOf({ .pixelsPerMetre = std::array<std::uint32_t, 2> { 11811, 7874 } });
    ASSERT_TRUE(perMetre);
    EXPECT_NEAR(perMetre->x, 118.11, 0.01); // per centimetre
    EXPECT_NEAR(perMetre->y, 78.74, 0.01);
    EXPECT_TRUE(perMetre->perCentimetre);
    EXPECT_FALSE(perMetre->unitless);
    const auto unitless
        = resolutionOf({ .pixelsPerMetre = std::array<std::uint32_t, 2> { 3, 3 }, .physUnit = 0 });
    ASSERT_TRUE(unitless);
    EXPECT_TRUE(unitless->unitless);
}

TEST(PngReader, AFileItCannotReadFailsWithItsReason)
{
    const std::string png = pngFile(4, 4, {}, fixtures::Samples(16, 7));
    EXPECT_EQ(failureOf(png, 2, 50), "has no page 2: a PNG file holds 1 image");
    EXPECT_EQ(failureOf(png.substr(0, 20)), "is not a readable PNG file: it ends early");
    EXPECT_EQ(
        failureOf(png.substr(0, png.size() - 30), 1, 50).rfind("the image data ends after ", 0),
        0u);
}
