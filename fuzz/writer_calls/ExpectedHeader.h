#pragma once
/// The 2048-byte CALS Type I header for a set of attributes, worked out here from the format's
/// rules alone, to hold the module's header against.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct HeaderAttributes {
    std::int32_t width = 0;
    std::int32_t height = 0;
    float resolution = 0.0f;
    float unitFactor = 1.0f;
    std::uint32_t orientation = 0;
};

inline constexpr std::array<std::string_view, 11> kHeaderKeywords = {
    "srcdocid: ",
    "dstdocid: ",
    "txtfilid: ",
    "figid: ",
    "srcgph: ",
    "doccls: ",
    "rtype: ",
    "rorient: ",
    "rpelcnt: ",
    "rdensty: ",
    "notes: ",
};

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
    char number[32];
    std::array<std::string, 11> values
        = { "NONE", "NONE", "NONE", "NONE", "NONE", "NONE", "1", kOrientations[h.orientation & 7] };
    std::snprintf(number, sizeof number, "%06d,%06d", int(h.width), int(h.height));
    values[8] = number;
    std::snprintf(number, sizeof number, "%04d", expectedDensity(h.resolution, h.unitFactor));
    values[9] = number;
    values[10] = "NONE";

    std::string header;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string record = std::string(kHeaderKeywords[i]) + values[i];
        record.resize(128, ' ');
        header += record;
    }
    header.resize(16 * 128, ' ');
    return header;
}
