// The header's text fields set with --field wherever the output goes, what --field refuses,
// and check's warning of a value save cannot carry over.

#include "RunZbhost.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/FifoReader.h>
#include <zbfiler/testing/Files.h>

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A CALS file as zbhost writes it, of a small drawing, with `notes`.
std::string calsWithNotes(const fixtures::TempDir& dir, const std::string& notes)
{
    const std::string pbm = dir.write("drawing.pbm", fixtures::pbmRaw(fixtures::drawing(300, 200)));
    const RunResult run = zbhost({ "save", "--field", "notes=" + notes, pbm, dir / "made.cal" });
    EXPECT_EQ(run.status, 0) << run.err;
    return fixtures::readFile(dir / "made.cal");
}

} // namespace

TEST(Fields, AreWrittenIntoAFifoTheStandardOutputABatchAndEveryPage)
{
    fixtures::TempDir dir;
    const std::string pbm = fixtures::pbmRaw(fixtures::drawing(300, 200));
    const std::string one = dir.write("one.pbm", pbm);
    dir.write("two.pbm", pbm + pbm); // two pages
    const std::vector<std::string> fields
        = { "--field", "SrcDocId=DWG 4711/B", "--field", "notes=rev. C ~ checked" };
    const auto expectFields = [](const std::string& cals, const std::string& where) {
        const auto parts = fixtures::splitCals(cals);
        EXPECT_EQ(parts.value("srcdocid"), "DWG 4711/B") << where;
        EXPECT_EQ(parts.value("notes"), "rev. C ~ checked") << where;
        EXPECT_EQ(parts.value("figid"), "NONE") << where;
    };

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fixtures::FifoReader reader(dir / "fifo");
    std::vector<std::string> args = { "save", "--format", "CALS1" };
    args.insert(args.end(), fields.begin(), fields.end());
    args.push_back(one);
    RunResult run = zbhost([&] {
        auto a = args;
        a.push_back(dir / "fifo");
        return a;
    }());
    EXPECT_EQ(run.status, 0) << run.err;
    expectFields(reader.take(), "a FIFO");

    args.push_back("-");
    run = zbhost(args);
    EXPECT_EQ(run.status, 0) << run.err;
    expectFields(run.out, "the standard output");

    const std::string out = dir.folder("out");
    args = { "save", "--all-pages", "-o", out };
    args.insert(args.end(), fields.begin(), fields.end());
    args.push_back(one);
    args.push_back(dir / "two.pbm");
    run = zbhost(args);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* name : { "one-1.cal", "two-1.cal", "two-2.cal" }) {
        expectFields(fixtures::readFile(out + "/" + name), name);
        EXPECT_EQ(zbhost({ "check", out + "/" + name }).err, "") << name;
    }
}

// Misuse: each row's command fails with exit status 2 before any file is written, naming
// the option or field and the rule broken.
struct Misuse {
    const char* name;
    std::vector<std::string> args; // "@" begins a name in the test's folder
    std::string said;
};

class FieldsMisuse : public ::testing::TestWithParam<Misuse> { };

TEST_P(FieldsMisuse, IsRefusedWithExitStatusTwo)
{
    fixtures::TempDir dir;
    const std::string cals = calsWithNotes(dir, "kept");
    dir.write("in.cal", cals);
    std::vector<std::string> args;
    for (const auto& a : GetParam().args)
        args.push_back(a.starts_with('@') ? dir / a.substr(1) : a);
    const RunResult run = zbhost(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(contains(run.err, GetParam().said)) << run.err;
    EXPECT_EQ(fixtures::readFile(dir / "in.cal"), cals);
    EXPECT_FALSE(fixtures::exists(dir / "out.cal"));
}

const std::string kTooLong(121, 'x'); // notes takes 120

INSTANTIATE_TEST_SUITE_P(Cases, FieldsMisuse,
    ::testing::Values(Misuse { "NoEquals", { "save", "--field", "notes", "@in.cal", "@out.cal" },
                          "--field notes: give NAME=VALUE, NAME one of srcdocid, dstdocid, "
                          "txtfilid, figid, srcgph, doccls or notes" },
        Misuse { "NotATextField", { "save", "--field", "rtype=2", "@in.cal", "@out.cal" },
            "--field rtype=2: rtype is not a text field" },
        Misuse { "GraphicsMagicksSpellingIsNoName",
            { "save", "--field", "docls=A", "@in.cal", "@out.cal" }, "docls is not a text field" },
        Misuse { "TheSameNameTwice",
            { "save", "--field", "notes=a", "--field", "NOTES=b", "@in.cal", "@out.cal" },
            "--field notes is given twice" },
        Misuse { "Empty", { "save", "--field", "notes=", "@in.cal", "@out.cal" },
            "the value of notes is empty" },
        Misuse { "LeadingSpace", { "save", "--field", "notes= a", "@in.cal", "@out.cal" },
            "the value of notes begins or ends with a space" },
        Misuse { "TrailingSpace", { "save", "--field", "figid=a ", "@in.cal", "@out.cal" },
            "the value of figid begins or ends with a space" },
        Misuse { "ControlByte", { "save", "--field", "notes=a\tb", "@in.cal", "@out.cal" },
            "--field notes=a\\tb: the value of notes holds the byte 0x09" },
        Misuse { "NonAscii", { "save", "--field", "notes=caf\xC3\xA9", "@in.cal", "@out.cal" },
            "holds the byte 0xC3, which is not printable ASCII" },
        Misuse { "NoRoomForTheEndingSpace",
            { "save", "--field", "notes=" + kTooLong, "@in.cal", "@out.cal" },
            "has 121 bytes, over the 120 its record holds" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Check, WarnsOfATextValueSaveCannotCarryOverAndNamesTheRepair)
{
    fixtures::TempDir dir;
    const std::string file
        = dir.write("in.cal", fixtures::withRecord(calsWithNotes(dir, "a"), 4, "srcgph: a\x07z"));
    const RunResult json = zbhost({ "check", "--json", file });
    EXPECT_EQ(json.status, 1) << json.err; // a strict reader takes printable ASCII only
    EXPECT_TRUE(contains(json.out,
        "srcgph \\\"a\\\\x07z\\\" holds the byte 0x07, which is not printable ASCII: save cannot "
        "carry it over as it stands"))
        << json.out;
    const RunResult text = zbhost({ "check", file });
    EXPECT_TRUE(contains(text.err, "zbhost save --field srcgph=NONE " + file + " FIXED.cal"))
        << text.err;
    const RunResult repair = zbhost({ "save", "--field", "srcgph=NONE", file, dir / "fixed.cal" });
    EXPECT_EQ(repair.status, 0) << repair.err;
    EXPECT_EQ(zbhost({ "check", dir / "fixed.cal" }).status, 0);
}
