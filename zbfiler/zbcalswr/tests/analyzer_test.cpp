// The module's face: the two exports, and what its analyzer answers and makes.

#include "ExpectedCals.h"
#include "WriterHarness.h"
#include <zbfiler/calsformat/CalsFormat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>

namespace {

TEST(ModuleIdentify, NamesServiceAndRole)
{
    // Only 0 and 1 have a text. The other rows, out to both ends of int, must give null, so the
    // number has to be range-checked before it could pick anything from a table.
    const struct {
        int which;
        const char* text;
    } cases[] = {
        { 0, "ZB Image File Service" },
        { 1, "ZB Image File Writer" },
        { 2, nullptr },
        { -1, nullptr },
        { INT_MAX, nullptr },
        { INT_MIN, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        const char* text = loadedModule().identify(c.which);
        if (c.text == nullptr)
            EXPECT_EQ(text, nullptr);
        else
            EXPECT_STREQ(text, c.text);
    }
}

TEST(Analyzer, IdentifiesOnlyItsExactFormatId)
{
    // A match answers 2 and anything else 0. The near misses differ by case, by length or by one
    // space at either end, so neither a prefix comparison nor a trimmed one would pass.
    const struct {
        const char* name;
        int result;
    } cases[] = {
        { "CALS1", 2 },
        { "cals1", 0 },
        { "CALS", 0 },
        { "CALS1 ", 0 },
        { " CALS1", 0 },
        { "CALS12", 0 },
        { "", 0 },
        { nullptr, 0 },
    };
    auto analyzer = loadedModule().analyzer();
    ASSERT_NE(analyzer, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        // The first argument must have no influence: each name gets the same answer for 0, 1 and
        // all bits set.
        for (std::uint32_t ignored : { 0u, 1u, 0xFFFFFFFFu })
            EXPECT_EQ(analyzer->identify(ignored, c.name), c.result);
    }
}

TEST(Analyzer, DescribesTheFormat)
{
    auto analyzer = loadedModule().analyzer();
    // All four pointers are fetched before the reset and read only after it, so the checks below
    // cover their lifetime as well as their content.
    const char* id = analyzer->formatId();
    const char* description = analyzer->formatDescription();
    const char* const* extensions = analyzer->fileExtensions();
    const char* copyright = analyzer->copyrightNotice();
    // The module's constant data: it outlives the analyzer that handed it out.
    analyzer.reset();

    EXPECT_STREQ(id, "CALS1");
    EXPECT_STREQ(description, "CALS MIL-R-28002A Type I Reader");

    ASSERT_NE(extensions, nullptr);
    constexpr std::string_view kExtensions[] = { "rst", "gp4", "mil", "cal", "cg4" };
    for (std::size_t i = 0; i < std::size(kExtensions); ++i) {
        // A list that ends too early has its null here. The assertion stops the test before the
        // next line would build a string_view from it, which is undefined for a null pointer.
        ASSERT_NE(extensions[i], nullptr) << i;
        EXPECT_EQ(extensions[i], kExtensions[i]);
    }
    // Index 5, just past the last name, must hold the null that ends the list; a caller gets no
    // count.
    EXPECT_EQ(extensions[std::size(kExtensions)], nullptr);
    // Every name the module writes is one that the folder walks of save and check take as CALS,
    // by its name alone or, when another format shares it, by the header's first bytes.
    for (const auto extension : kExtensions) {
        // Generic because the two lists need not have the same type.
        const auto known = [extension](const auto& list) {
            return std::find(list.begin(), list.end(), extension) != list.end();
        };
        EXPECT_TRUE(known(calsformat::kExtensions) || known(calsformat::kSharedExtensions))
            << extension;
    }

    ASSERT_NE(copyright, nullptr);
    const std::string_view notice(copyright);
    EXPECT_FALSE(notice.empty());
    // Where char is signed, a byte above 0x7f is negative and fails the first comparison; a line
    // feed, 0x0a, fails it too.
    for (char ch : notice)
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << "one line of printable ASCII";
}

TEST(Analyzer, QueryTag)
{
    auto analyzer = loadedModule().analyzer();
    void* result = nullptr;
    ASSERT_EQ(analyzer->queryTag(tag::Compression, &result), 1);
    // The analyzer answers Compression with the whole null-ended list, whereas the writer's getTag
    // answers the same tag with a single name.
    const auto names = static_cast<CompressionNames>(result);
    EXPECT_STREQ(names[0], "CCITT G4 2D");
    EXPECT_EQ(names[1], nullptr);

    int sentinel = 0;
    // A refused query must leave the caller's pointer alone, which the sentinel's address shows.
    // CompressionNameList is among the refused tags here, although a writer answers it.
    for (Tag t : { tag::CompressionNameList, tag::ImageWidth, Tag { 0 }, Tag { 0xFFFFFFFF } }) {
        SCOPED_TRACE(t);
        void* untouched = &sentinel;
        EXPECT_EQ(analyzer->queryTag(t, &untouched), 0);
        EXPECT_EQ(untouched, &sentinel);
    }
    EXPECT_EQ(analyzer->queryTag(tag::Compression, nullptr), 0);
}

TEST(Analyzer, CreateWriterNeedsAStream)
{
    auto analyzer = loadedModule().analyzer();
    EXPECT_EQ(analyzer->createWriter(nullptr), nullptr);
}

TEST(Analyzer, WritersAreIndependentOfEachOtherAndOfTheAnalyzer)
{
    WriterHarness one, two;
    one.setWorkedExample();
    two.setWorkedExample();
    // Only the second writer's size changes, so state shared between the two would show up in one
    // of the headers.
    two.setSize(10, 20);
    one.analyzer.reset();
    two.analyzer.reset();

    ASSERT_EQ(one.writer->open(1), 1);
    ASSERT_EQ(two.writer->open(1), 1);
    ASSERT_EQ(one.write("one"), 1);
    ASSERT_EQ(two.write("two"), 1);
    one.writer->close();
    // The last call on the second stream must still be its 3-byte write: closing the first writer
    // may add neither fill nor a close here.
    EXPECT_EQ(two.stream.calls.back(), (Call { Call::Write, 3 })) << "still open";
    ASSERT_EQ(two.write("more"), 1);
    two.writer->close();

    EXPECT_EQ(one.stream.bytes, calsFile("one"));
    EXPECT_EQ(two.stream.bytes, calsFile("twomore", { .pelCount = "000010,000020" }));
}

TEST(Analyzer, EachCallMakesANewAnalyzer)
{
    // Both are held at once. Had the first been released before the second was made, the allocator
    // could reuse its address and the comparison would prove nothing.
    auto first = loadedModule().analyzer();
    auto second = loadedModule().analyzer();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
}

} // namespace
