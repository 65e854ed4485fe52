// The header's text records filled on the way from the module to the output stream: the
// module's calls go through one for one, and only the records given a value change.

#include <zbfiler/host/HeaderFieldStream.h>

#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/hostapi/ZbTags.h>
#include <zbfiler/testing/LoadedModule.h>
#include <zbfiler/testing/RecordingStream.h>

#include <gtest/gtest.h>

#include <bit>

namespace {

// A whole file written by the module into `stream`, its data in three pieces.
void writeFile(ZbStream& stream)
{
    static LoadedModule module;
    const std::unique_ptr<ZbFileAnalyzer> analyzer = module.analyzer();
    const std::unique_ptr<ZbFileWriter> writer(analyzer->createWriter(&stream));
    const auto set = [&](Tag t, std::uint32_t v) { ASSERT_EQ(writer->setTag(t, &v), 1); };
    set(tag::ImageWidth, 1728);
    set(tag::ImageLength, 2200);
    set(tag::XResolution, std::bit_cast<std::uint32_t>(200.0f));
    set(tag::ResolutionUnit, 2);
    ASSERT_EQ(writer->open(1), 1);
    for (const char* piece : { "\x26\xA0", "some data", "\x00\x10\x01" })
        ASSERT_GT(writer->write(0, piece, 3), 0);
    writer->close();
}

TEST(HeaderFieldStream, FillsOnlyTheRecordsGivenAndPassesEveryCallOn)
{
    RecordingStream plain;
    writeFile(plain);
    RecordingStream inner;
    host::HeaderFieldStream fields(
        inner, { { "srcdocid", "DWG-4711 rev. B" }, { "notes", std::string(120, 'x') } });
    writeFile(fields);

    EXPECT_EQ(inner.calls, plain.calls);
    ASSERT_EQ(inner.bytes.size(), plain.bytes.size());
    std::string expected = plain.bytes;
    expected.replace(0, 128, host::textFieldRecord("srcdocid", "DWG-4711 rev. B"));
    expected.replace(10 * 128, 128, "notes: " + std::string(120, 'x') + " ");
    EXPECT_EQ(inner.bytes, expected);
    EXPECT_EQ(inner.bytes.substr(0, 24), "srcdocid: DWG-4711 rev. ");
}

TEST(HeaderFieldStream, WithNoValuesTheFileIsTheModulesByteForByte)
{
    RecordingStream plain, inner;
    writeFile(plain);
    host::HeaderFieldStream fields(inner, {});
    writeFile(fields);
    EXPECT_EQ(inner.calls, plain.calls);
    EXPECT_EQ(inner.bytes, plain.bytes);
}

TEST(TextFields, WhatMayStandInARecord)
{
    EXPECT_EQ(host::textFieldKeyword("SrcDocId"), "srcdocid");
    EXPECT_EQ(host::textFieldKeyword("rtype"), std::nullopt); // not a text record
    EXPECT_EQ(host::textFieldKeyword("docls"), std::nullopt);
    // The keyword, ": ", the value and a space fill 128 bytes at most.
    EXPECT_EQ(host::maxTextFieldLength("notes"), 128u - 5 - 2 - 1);
    struct Case {
        std::string value;
        bool fits;
    };
    for (const Case& c :
        { Case { "A", true }, { std::string(120, 'a'), true }, { std::string(121, 'a'), false },
            { "", false }, { " lead", false }, { "trail ", false }, { "tab\there", false },
            { "caf\xC3\xA9", false }, { "del\x7F", false }, { "in ner ~", true } })
        EXPECT_EQ(!host::textFieldProblem("notes", c.value).has_value(), c.fits) << c.value;
    EXPECT_EQ(host::textFieldProblem("notes", "a\x01"),
        "holds the byte 0x01, which is not printable ASCII");
}

} // namespace
