// The writer's attributes: which setTag words it takes, and what getTag answers.

#include "ExpectedCals.h"
#include "WriterHarness.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Tags that setTag takes when the word suits them, so in the null test a refusal can only come
// from the missing value.
constexpr Tag kTheTen[] = {
    tag::ImageWidth,
    tag::ImageLength,
    tag::BitsPerSample,
    tag::Compression,
    tag::PhotometricInterpretation,
    tag::Orientation,
    tag::SamplesPerPixel,
    tag::XResolution,
    tag::YResolution,
    tag::ResolutionUnit,
};
// A genuine TIFF tag number, but one the writer does not take.
constexpr Tag kStripOffsets = 273;

TEST(SetTag, AcceptsAndRefusesWords)
{
    // Sizes take any word here, even 0xFFFFFFFF, because their range is checked only when the
    // first write makes the header. Orientation is limited to 0 through 7, and the remaining
    // checked tags accept a single word each.
    const struct {
        Tag tag;
        std::uint32_t word;
        int result;
    } cases[] = {
        { tag::ImageWidth, 0, 1 },
        { tag::ImageWidth, 0xFFFFFFFF, 1 },
        { tag::ImageLength, 0xFFFFFFFF, 1 },
        { tag::BitsPerSample, 1, 1 },
        { tag::BitsPerSample, 0, 0 },
        { tag::BitsPerSample, 2, 0 },
        { tag::Compression, 0, 1 },
        { tag::Compression, 1, 0 },
        { tag::Compression, 4, 0 }, // TIFF's own Group 4 code: the data comes coded already
        { tag::PhotometricInterpretation, 0, 1 },
        { tag::PhotometricInterpretation, 1, 0 },
        { tag::Orientation, 0, 1 },
        { tag::Orientation, 7, 1 },
        { tag::Orientation, 8, 0 },
        { tag::Orientation, 0xFFFFFFFF, 0 },
        { tag::SamplesPerPixel, 1, 1 },
        { tag::SamplesPerPixel, 3, 0 },
        { tag::XResolution, 0xFFFFFFFF, 1 }, // a NaN pattern: nothing checks resolutions
        { tag::YResolution, 0, 1 },
        { tag::ResolutionUnit, 0, 1 },
        { tag::ResolutionUnit, 3, 1 },
        { tag::ResolutionUnit, 0xFFFFFFFF, 1 },
        { kStripOffsets, 0, 0 },
        { tag::CompressionNameList, 0, 0 },
        { 0, 0, 0 },
        { 0xFFFFFFFF, 1, 0 },
    };
    // One writer goes through all the rows, so a refusal must not stop it from taking later tags.
    WriterHarness h;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << ", word " << c.word);
        EXPECT_EQ(h.set(c.tag, c.word), c.result);
    }
    // Setting attributes, accepted or refused, must not reach the stream.
    EXPECT_TRUE(h.stream.calls.empty());
}

TEST(SetTag, NullValueIsRefusedUnread)
{
    WriterHarness h;
    // Gives the attributes known values first, so that the header written at the end would reveal
    // a change.
    h.setWorkedExample();
    for (Tag t : kTheTen) {
        SCOPED_TRACE(t);
        EXPECT_EQ(h.writer->setTag(t, nullptr), 0);
    }
    EXPECT_EQ(h.writer->setTag(kStripOffsets, nullptr), 0);
    EXPECT_EQ(h.writer->setTag(tag::CompressionNameList, nullptr), 0);

    // Nothing stored changed.
    ASSERT_EQ(h.writer->open(1), 1);
    // An empty write puts out the header alone, so the stream can be compared with it directly.
    ASSERT_EQ(h.write({}), 1);
    EXPECT_EQ(h.stream.bytes, calsHeader());
}

// A host may pass, for a tag the writer does not take, a value of another size, or none at all:
// here a pointer into a page that cannot be read, so that a read faults in any build.
TEST(SetTag, ValueOfAnUnknownTagIsNotRead)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // PROT_NONE makes any access fault. A writer that fetched the value before looking at the tag
    // would crash the test here instead of failing an expectation.
    void* unreadable = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    ASSERT_NE(unreadable, MAP_FAILED);
    const auto* value = static_cast<const std::uint32_t*>(unreadable);
    WriterHarness h;
    for (const Tag t : { kStripOffsets, tag::CompressionNameList, Tag { 0 }, Tag { 0xFFFFFFFF } }) {
        SCOPED_TRACE(t);
        EXPECT_EQ(h.writer->setTag(t, value), 0);
    }
    ::munmap(unreadable, page);
    EXPECT_TRUE(h.stream.calls.empty());
}

TEST(SetTag, RefusedOrientationKeepsTheOldOne)
{
    WriterHarness h;
    h.setWorkedExample();
    // Code 5 stands for "090,270", which differs from the worked example's "000,270". The header
    // therefore tells the kept value apart from a fall back to the starting one.
    ASSERT_EQ(h.set(tag::Orientation, 5), 1);
    EXPECT_EQ(h.set(tag::Orientation, 8), 0);
    ASSERT_EQ(h.writer->open(1), 1);
    ASSERT_EQ(h.write({}), 1);
    EXPECT_EQ(h.stream.bytes, calsHeader({ .orientation = "090,270" }));
}

TEST(GetTag, CompressionNames)
{
    WriterHarness h;
    void* name = nullptr;
    ASSERT_EQ(h.writer->getTag(tag::Compression, &name), 1);
    // For Compression the result is the text itself, not a list, so the cast differs from the one
    // used for CompressionNameList below.
    EXPECT_STREQ(static_cast<const char*>(name), "CCITT G4 2D");

    void* list = nullptr;
    ASSERT_EQ(h.writer->getTag(tag::CompressionNameList, &list), 1);
    const auto names = static_cast<CompressionNames>(list);
    EXPECT_STREQ(names[0], "CCITT G4 2D");
    EXPECT_EQ(names[1], nullptr);
}

TEST(GetTag, OtherTagsAndNullResultAnswerZeroAndTouchNothing)
{
    WriterHarness h;
    int sentinel = 0;
    // ImageWidth and Orientation can be set but not read back: getTag treats them like unknown
    // tags and must leave the result pointer as it was.
    for (Tag t :
        { tag::ImageWidth, tag::Orientation, kStripOffsets, Tag { 0 }, Tag { 0xFFFFFFFF } }) {
        SCOPED_TRACE(t);
        void* result = &sentinel;
        EXPECT_EQ(h.writer->getTag(t, &result), 0);
        EXPECT_EQ(result, &sentinel);
    }
    // The first two tags are ones getTag does answer, so here the 0 comes from the null result
    // pointer alone.
    for (Tag t : { tag::Compression, tag::CompressionNameList, tag::ImageWidth }) {
        SCOPED_TRACE(t);
        EXPECT_EQ(h.writer->getTag(t, nullptr), 0);
    }
    EXPECT_TRUE(h.stream.calls.empty());
}

} // namespace
