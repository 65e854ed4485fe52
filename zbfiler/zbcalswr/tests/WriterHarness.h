#pragma once
/// The loaded module, and one of its writers on a recording stream, as the tests drive them.

#include <zbfiler/testing/LoadedModule.h>
#include <zbfiler/testing/RecordingStream.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>

/// The module under test, loaded once for the whole test program.
inline LoadedModule& loadedModule()
{
    static LoadedModule module;
    return module;
}

/// A writer made by the module's analyzer on a stream of its own. Members end in reverse order,
/// so a writer still open at the end closes a live stream.
struct WriterHarness {
    RecordingStream stream;
    std::unique_ptr<ZbFileAnalyzer> analyzer = loadedModule().analyzer();
    std::unique_ptr<ZbFileWriter> writer { analyzer->createWriter(&stream) };

    int set(Tag tag, std::uint32_t word) { return writer->setTag(tag, &word); }
    int setFloat(Tag tag, float value) { return set(tag, std::bit_cast<std::uint32_t>(value)); }
    int write(std::string_view data)
    {
        return writer->write(0, data.data(), static_cast<std::uint32_t>(data.size()));
    }

    void setSize(std::uint32_t width, std::uint32_t height)
    {
        EXPECT_EQ(set(tag::ImageWidth, width), 1);
        EXPECT_EQ(set(tag::ImageLength, height), 1);
    }
    /// 1728 by 2200 pixels at 200 dots per inch, orientation 0.
    void setWorkedExample()
    {
        setSize(1728, 2200);
        EXPECT_EQ(setFloat(tag::XResolution, 200.0f), 1);
        EXPECT_EQ(set(tag::ResolutionUnit, 2), 1);
        EXPECT_EQ(set(tag::Orientation, 0), 1);
    }
};
