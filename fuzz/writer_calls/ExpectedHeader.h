#pragma once
/// The 2048-byte CALS Type I header for a set of attributes, worked out from the format's rules
/// alone (the values here, the records by the test builder), to hold the module's header against.

#include <zbfiler/testing/CalsBuilder.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

struct HeaderAttributes {
    std::int32_t width = 0;
    std::int32_t height = 0;
    float resolution = 0.0f;
    float unitFactor = 1.0f;
    std::uint32_t orientation = 0;
};

/// The keywords of records 0 to 10, each with its colon and one space.
inline constexpr auto& kHeaderKeywords = fixtures::kCalsKeywords;

/// rdensty: resolution times unit factor, plus one half, in double, truncated toward zero;
/// NaN gives 0, anything negative or above 9999 gives 9999.
inline int expectedDensity(float resolution, float unitFactor)
{
    const double dots = std::trunc(double(resolution) * double(unitFactor) + 0.5);
    if (std::isnan(dots))
        return 0;
    if (dots < 0.0 || dots > 9999.0)
        return 9999;
    return static_cast<int>(dots);
}

inline std::string expectedHeader(const HeaderAttributes& h)
{
    static constexpr const char* kOrientations[8] = { "000,270", "180,090", "000,090", "180,270",
        "270,090", "090,270", "270,270", "090,090" };
    char pelCount[32], density[32];
    std::snprintf(pelCount, sizeof pelCount, "%06d,%06d", int(h.width), int(h.height));
    std::snprintf(density, sizeof density, "%04d", expectedDensity(h.resolution, h.unitFactor));
    return fixtures::CalsRecords(
        { .rorient = kOrientations[h.orientation & 7], .rpelcnt = pelCount, .rdensty = density })
        .render();
}
