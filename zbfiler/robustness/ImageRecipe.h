#pragma once
/// One image's attributes and coded data, as a host hands them to a writer, for the tests that
/// write whole files many times over.

#include <zbfiler/hostapi/ZbFileWriter.h>

#include <bit>
#include <cstdint>
#include <string>

struct ImageRecipe {
    std::uint32_t width = 1728;
    std::uint32_t height = 2200;
    float resolution = 200.0f;
    std::uint32_t resolutionUnit = 2;
    std::uint32_t orientation = 0;
    std::string data = std::string(1000, '\x5a');
};

/// Sets every attribute of `recipe` on `writer`; true if the writer accepted them all.
inline bool setAttributes(ZbFileWriter& writer, const ImageRecipe& recipe)
{
    const std::uint32_t one = 1, zero = 0;
    const std::uint32_t resolution = std::bit_cast<std::uint32_t>(recipe.resolution);
    return writer.setTag(tag::ImageWidth, &recipe.width) == 1
        && writer.setTag(tag::ImageLength, &recipe.height) == 1
        && writer.setTag(tag::BitsPerSample, &one) == 1
        && writer.setTag(tag::SamplesPerPixel, &one) == 1
        && writer.setTag(tag::Compression, &zero) == 1
        && writer.setTag(tag::PhotometricInterpretation, &zero) == 1
        && writer.setTag(tag::XResolution, &resolution) == 1
        && writer.setTag(tag::YResolution, &resolution) == 1
        && writer.setTag(tag::ResolutionUnit, &recipe.resolutionUnit) == 1
        && writer.setTag(tag::Orientation, &recipe.orientation) == 1;
}
