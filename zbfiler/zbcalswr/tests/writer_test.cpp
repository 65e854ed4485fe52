#include "testing/LoadedModule.h"
#include "testing/RecordingStream.h"

#include <gtest/gtest.h>

TEST(Writer, SmokeWritesHeaderAndFill)
{
    LoadedModule module;
    auto analyzer = module.analyzer();
    RecordingStream stream;
    std::unique_ptr<ZbFileWriter> writer(analyzer->createWriter(&stream));
    const std::uint32_t w = 1728, h = 2200;
    ASSERT_EQ(writer->setTag(tag::ImageWidth, &w), 1);
    ASSERT_EQ(writer->setTag(tag::ImageLength, &h), 1);
    ASSERT_EQ(writer->open(1), 1);
    std::string data(1000, 'x');
    ASSERT_EQ(writer->write(0, data.data(), 1000), 1);
    writer->close();
    EXPECT_EQ(stream.bytes.size(), 3072u);
    EXPECT_EQ(stream.bytes.substr(1024, 22), "rpelcnt: 001728,002200");
}
