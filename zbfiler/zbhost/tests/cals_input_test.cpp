// CALS files as the input of save, and the lenient reading of other writers' CALS files by save
// and extract, through the built zbhost. A repaired file must pass check without a warning and
// carry the input's Group 4 bytes unchanged (compared byte for byte, a judge that shares no
// decoder with zbhost), and its header must say what the input's header meant.

#include "RunZbhost.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <cctype>
#include <gtest/gtest.h>
#include <tiffio.h>

using fixtures::Bitmap;

namespace {

// The Group 4 data of a CALS file: what follows the header, without the fill spaces.
std::string g4Bytes(const std::string& cals)
{
    // Needs at least the 2048 header bytes; substr throws std::out_of_range on less.
    std::string data = cals.substr(2048);
    // If the data is nothing but spaces, find_last_not_of returns npos, and npos + 1 wraps to 0,
    // which gives an empty string. Comparisons put both files through this function, so padded and
    // unpadded data of the same coding come out equal.
    return data.substr(0, data.find_last_not_of(' ') + 1);
}

std::string upper(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for a negative char.
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The keywords of the first eleven records made capitals.
std::string capitalKeywords(std::string cals)
{
    for (std::size_t r = 0; r < 11; ++r) {
        // The search begins at the record's start, so the value behind the colon keeps its case.
        // If a record has been blanked, the colon found is the next record's: with record 9 empty,
        // the turn for 9 runs on through "notes:" in record 10. That changes spaces to spaces and
        // a keyword that the next turn would capitalize anyway.
        const std::size_t colon = cals.find(':', r * 128);
        for (std::size_t i = r * 128; i < colon; ++i)
            cals[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(cals[i])));
    }
    return cals;
}

struct Made {
    fixtures::TempDir dir;
    // 203 is 25 x 8 + 3, so rows have pad bits here too, 5 of them in the last of 26 bytes. The
    // width, the height and their product 12383 appear as literals in tests below.
    Bitmap drawing = fixtures::drawing(203, 61, 2);
    std::string cals; // as zbhost saves it: 300 dpi, orientation 0
    Made()
    {
        fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
        const RunResult saved = zbhost({ "save", "--dpi", "300", dir / "in.pbm", dir / "in.cal" });
        // Throws because GoogleTest's ASSERT macros return from a void function and cannot be used
        // in a constructor. GoogleTest reports the exception as a failure of the test that made
        // the object, with zbhost's own message.
        if (saved.status != 0)
            throw std::runtime_error(saved.err);
        cals = fixtures::readFile(dir / "in.cal");
    }
};

// Single quotes keep the shell from treating spaces and $ specially. A text that itself holds a
// single quote would end the quoting, so this is for the paths of the scratch folders.
std::string quotedForShell(const std::string& text) { return "'" + text + "'"; }

} // namespace

TEST(CalsInput, OtherWritersFilesAreRepairedBySave)
{
    const Made made;
    const std::string& cals = made.cals;
    // Header and data without the fill: the file as a writer leaves it that does not pad to whole
    // records.
    const std::string unpadded = cals.substr(0, 2048) + g4Bytes(cals);
    struct Case {
        std::string name;
        std::string file;
        std::vector<std::string> options;
        // Left empty where save has to be silent. Note the two cases with --dpi: replacing a valid
        // rdensty draws no message, filling in an empty one does.
        std::string warning; // part of save's stderr
        std::string line; // part of check's line on the saved file
        // Not the same as being free of warnings: the unpadded file and the one with "docls:" are
        // passed by check with status 0, although save warns about both.
        bool strictlyValid; // check passes on the input itself
    } cases[] = {
        { "as zbhost writes it", cals, {}, "", "300 dpi, rorient 000,270 (orientation 0)", true },
        { "not padded, as ImageMagick writes it", unpadded, {},
            "is no whole number of 128-byte records", "300 dpi, rorient 000,270", true },
        { "GraphicsMagick's docls", fixtures::withRecord(cals, 5, "docls: NONE"), {},
            "(GraphicsMagick's spelling)", "300 dpi", true },
        { "keywords in capitals", capitalKeywords(cals), {},
            "keywords not in lower case: \"SRCDOCID:\", \"DSTDOCID:\"", "300 dpi", false },
        { "a blank rdensty record", fixtures::withRecord(cals, 9, ""), {},
            "record 10 of 16 (offset 1152) holds no rdensty", "200 dpi", false },
        { "an empty rdensty, --dpi", fixtures::withRecord(cals, 9, "rdensty:"), { "--dpi", "450" },
            "450 dpi (--dpi) is recorded", "450 dpi", false },
        { "--dpi over rdensty", cals, { "--dpi", "72" }, "", "72 dpi", true },
        { "ImageMagick's LeftTop", fixtures::withRecord(cals, 7, "rorient: 270,000"), {},
            "it is rorient 270,090", "rorient 270,090 (orientation 4)", false },
        { "ImageMagick's RightTop", fixtures::withRecord(cals, 7, "rorient: 270,180"), {},
            "it is rorient 270,270", "rorient 270,270 (orientation 6)", false },
        { "ImageMagick's RightBottom", fixtures::withRecord(cals, 7, "rorient: 090,180"), {},
            "it is rorient 090,090", "rorient 090,090 (orientation 7)", false },
        { "ImageMagick's LeftBottom", fixtures::withRecord(cals, 7, "rorient: 090,000"), {},
            "it is rorient 090,270", "rorient 090,270 (orientation 5)", false },
        { "a standard rotation", fixtures::withRecord(cals, 7, "rorient: 180,090"), {}, "",
            "rorient 180,090 (orientation 1)", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that neither an output nor an input of the case before can be
        // mistaken for this one's.
        fixtures::TempDir dir;
        fixtures::writeFile(dir / "in.cal", c.file);
        std::vector<std::string> args = { "save" };
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), { dir / "in.cal", dir / "out.cal" });
        const RunResult save = zbhost(args);
        ASSERT_EQ(save.status, 0) << save.err;
        // Tells the copying road from the one that codes anew. Without it the byte comparison
        // below could also be met by an encoder that happens to produce the same bytes.
        EXPECT_TRUE(contains(save.out, "Group 4 data copied from the input")) << save.out;
        if (c.warning.empty())
            EXPECT_EQ(save.err, "");
        else
            EXPECT_TRUE(contains(save.err, c.warning)) << save.err;
        EXPECT_TRUE(allPrefixed(save.err)) << save.err;

        const RunResult check = zbhost({ "check", dir / "out.cal" });
        EXPECT_EQ(check.status, 0) << check.err;
        // Stricter than status 0: a saved file that check passes with a warning, say for missing
        // padding or a "docls:" taken over, would fail here.
        EXPECT_EQ(check.err, "") << "the saved file has none of the input's faults";
        EXPECT_TRUE(contains(check.out, c.line)) << check.out;
        const std::string out = fixtures::readFile(dir / "out.cal");
        EXPECT_EQ(out.size() % 128, 0u);
        // Compared with the case's own input, so changes to the header, its density or its
        // orientation must leave the coded data as it was.
        EXPECT_EQ(g4Bytes(out), g4Bytes(c.file));

        // check stays strict, and names the repair when it refuses what save reads.
        const RunResult strict = zbhost({ "check", dir / "in.cal" });
        EXPECT_EQ(strict.status, c.strictlyValid ? 0 : 1) << strict.err;
        // The advice is expected where check refuses the file. In.cal is read again here after
        // save has used it, so the refusal also shows that save did not repair its input in place.
        if (!c.strictlyValid) {
            EXPECT_TRUE(contains(
                strict.err, "zbhost save " + (dir / "in.cal") + " FIXED.cal writes a valid copy"))
                << strict.err;
        }
    }
}

// The header's text fields of a CALS input: carried over by default, each replaced by --field,
// all dropped by --discard-text-fields; one that cannot be written as it stands fails the file.
struct TextFieldCase {
    const char* name;
    // Index from 0 and the record's whole text, keyword included. They are applied one after
    // another to a file zbhost has saved, so what is not listed stays valid.
    std::vector<std::pair<std::size_t, std::string>> records; // of the input
    std::vector<std::string> options;
    int status;
    // Keywords without the colon, as splitCals looks them up. Left empty for the failing cases, in
    // which there is no output to look at.
    std::vector<std::pair<std::string, std::string>> written; // keyword, value in the output
    std::string said; // in the messages
};

class CalsInputTextFields : public ::testing::TestWithParam<TextFieldCase> { };

TEST_P(CalsInputTextFields, AreCarriedOverReplacedOrDiscarded)
{
    const TextFieldCase& c = GetParam();
    const Made made;
    std::string file = made.cals;
    for (const auto& [record, text] : c.records)
        file = fixtures::withRecord(file, record, text);
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.cal", file);
    std::vector<std::string> args = { "save" };
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir / "in.cal");
    args.push_back(dir / "out.cal");
    const RunResult run = zbhost(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(contains(run.err, c.said)) << run.err;
    // A text that cannot be carried over fails the file as a whole: no output with that field left
    // out, and none half written. The return is needed because the rest reads the output.
    if (c.status != 0) {
        EXPECT_FALSE(fixtures::exists(dir / "out.cal"));
        return;
    }
    const std::string out = fixtures::readFile(dir / "out.cal");
    const auto parts = fixtures::splitCals(out);
    for (const auto& [keyword, value] : c.written)
        EXPECT_EQ(parts.value(keyword), value) << keyword;
    // Compared with the file before the text records were changed; those changes touch the header
    // alone, so the data has to be the same.
    EXPECT_EQ(g4Bytes(out), g4Bytes(made.cals)); // the data copied as ever
    EXPECT_EQ(zbhost({ "check", dir / "out.cal" }).err, "");
}

// "srcdocid:" takes 9 of the 128 bytes, so 119 remain and the value fills the record to its last
// byte. When writing, zbhost puts a space after the colon and keeps one at the end, which leaves
// 128 - 9 - 1 - 1 = 117, the number in the expected message.
const std::string kLong(128 - 9, 'x'); // "srcdocid:" and a value to the record's end

// Some rules that sit in the values: "none" is carried over as "NONE"; --field takes its keyword
// in capitals too; the discard warning names the fields that held text and passes over those with
// NONE; the first byte that cannot be written is the one named, so 0xC3 and not 0xA9. The last two
// cases show that --field or --discard-text-fields rescues a file that fails without them.
INSTANTIATE_TEST_SUITE_P(Cases, CalsInputTextFields,
    ::testing::Values(
        TextFieldCase { "CarriedOver",
            { { 0, "srcdocid: DWG-4711" }, { 5, "doccls: none" }, { 10, "notes: rev B, checked" } },
            {}, 0,
            { { "srcdocid", "DWG-4711" }, { "doccls", "NONE" }, { "notes", "rev B, checked" } },
            "" },
        TextFieldCase { "OneReplacedOneClearedOneAdded",
            { { 0, "srcdocid: DWG-4711" }, { 10, "notes: rev B" } },
            { "--field", "NOTES=rev C", "--field", "srcdocid=NONE", "--field", "figid=Fig. 2" }, 0,
            { { "srcdocid", "NONE" }, { "notes", "rev C" }, { "figid", "Fig. 2" } }, "" },
        TextFieldCase { "DiscardedWithAWarningFieldsStillWritten",
            { { 0, "srcdocid: DWG-4711" }, { 10, "notes: rev B, checked" } },
            { "--discard-text-fields", "--field", "figid=F1" }, 0,
            { { "srcdocid", "NONE" }, { "notes", "NONE" }, { "figid", "F1" } },
            "warning: its text is not kept (--discard-text-fields): srcdocid \"DWG-4711\", notes "
            "\"rev B, checked\"\n" },
        TextFieldCase { "GraphicsMagicksDoclsUnderItsKeyword", { { 5, "docls: SECRET" } }, {}, 0,
            { { "doccls", "SECRET" } }, "(GraphicsMagick's spelling), taken for \"doccls:\"" },
        TextFieldCase { "UpperCaseKeywordUnderItsKeyword", { { 3, "FIGID: 7" } }, {}, 0,
            { { "figid", "7" } }, "keywords not in lower case: \"FIGID:\"" },
        TextFieldCase { "ControlByteFailsNamingTheField", { { 4, "srcgph: a\tb" } }, {}, 1, {},
            "in.cal: its srcgph \"a\\tb\" holds the byte 0x09, which is not printable ASCII, so "
            "it cannot be carried over as it stands: --field srcgph=VALUE replaces it, "
            "--discard-text-fields drops the file's text\n" },
        TextFieldCase { "NonAsciiByteFails", { { 10, "notes: caf\xC3\xA9" } }, {}, 1, {},
            "its notes \"caf\xC3\xA9\" holds the byte 0xC3" },
        TextFieldCase { "NoRoomForTheEndingSpaceFails", { { 0, "srcdocid:" + kLong } }, {}, 1, {},
            "its srcdocid \"" + kLong + "\" has 119 bytes, over the 117 its record holds" },
        TextFieldCase { "AnUnwritableValueReplaced", { { 4, "srcgph: a\tb" } },
            { "--field", "srcgph=ab" }, 0, { { "srcgph", "ab" } }, "" },
        TextFieldCase { "AnUnwritableValueDiscarded", { { 4, "srcgph: a\tb" } },
            { "--discard-text-fields" }, 0, { { "srcgph", "NONE" } },
            "its text is not kept (--discard-text-fields): srcgph \"a\\tb\"" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalsInput, ReencodedAndPagedAsOtherInputs)
{
    const Made made;
    fixtures::TempDir dir;
    // ImageMagick's form again, so the run that codes anew has to convert the orientation just as
    // the copying one does, to 090,270.
    fixtures::writeFile(dir / "in.cal", fixtures::withRecord(made.cals, 7, "rorient: 090,000"));
    const RunResult again = zbhost({ "save", "--reencode", dir / "in.cal", dir / "out.cal" });
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.out, "coded in Group 4")) << again.out;
    // Equal to the drawing as it was made, not turned: the orientation is carried in the header,
    // and coding anew leaves the pixels where they are.
    EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "out.cal")), made.drawing);
    EXPECT_EQ(fixtures::splitCals(fixtures::readFile(dir / "out.cal")).value("rorient"), "090,270");

    // A CALS file counts as an input of one page, so asking for a second is an error in the file's
    // terms, with status 1 and not the 2 of misuse.
    const RunResult page2 = zbhost({ "save", "--page", "2", dir / "in.cal", dir / "p2.cal" });
    EXPECT_EQ(page2.status, 1);
    EXPECT_TRUE(contains(page2.err, "is a CALS file of 1 page, not a page 2")) << page2.err;
}

// A CALS file whose data holds more rows than rpelcnt is saved as other readers show it, its
// first rpelcnt rows, on every road: the copy found to hold more and coded anew, --reencode,
// and the standard input as a pipe, which cannot be read again but for what save kept of it.
TEST(CalsInput, MoreRowsThanRpelcntSaveAsTheirFirstRows)
{
    const Bitmap drawing = fixtures::drawing(203, 61, 2);
    // The expected picture: same width, so the same 26 bytes a row, and the first 48 x 26 = 1248
    // bytes of the drawing are its upper 48 rows.
    Bitmap top(drawing.width, 48);
    std::copy_n(drawing.bits.begin(), top.bits.size(), top.bits.begin());
    fixtures::TempDir made;
    fixtures::writeFile(made / "all.pbm", fixtures::pbmRaw(drawing));
    ASSERT_EQ(zbhost({ "save", made / "all.pbm", made / "all.cal" }).status, 0);
    // Only the header is changed: it states 48 rows, while the Group 4 data behind it still codes
    // 61.
    const std::string in = made / "in.cal";
    fixtures::writeFile(in,
        fixtures::withRecord(fixtures::readFile(made / "all.cal"), 8, "rpelcnt: 000203,000048"));

    const std::string quoted = quotedForShell(in);
    // ZBHOST_PATH is a string literal that the compiler joins with its neighbours. The standard
    // input has no extension to go by, hence --format CALS1 on the piped roads. There zbhost is
    // the last command of the pipeline, so the status bash returns is zbhost's and not cat's.
    const struct {
        std::string name;
        std::string command; // for bash: @OUT@ is the output
    } roads[] = {
        { "a file", ZBHOST_PATH " save " + quoted + " @OUT@" },
        { "a file, --reencode", ZBHOST_PATH " save --reencode " + quoted + " @OUT@" },
        { "a pipe", "cat " + quoted + " | " ZBHOST_PATH " save --format CALS1 - @OUT@" },
        { "a pipe, --reencode",
            "cat " + quoted + " | " ZBHOST_PATH " save --reencode --format CALS1 - @OUT@" },
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        fixtures::TempDir dir;
        std::string command = road.command;
        // 5 is the length of "@OUT@", which has to occur in each command: replace throws if find
        // returns npos.
        command.replace(command.find("@OUT@"), 5, quotedForShell(dir / "out.cal"));
        const RunResult save = runProgram("bash", { "-c", command });
        ASSERT_EQ(save.status, 0) << save.err;
        EXPECT_TRUE(contains(save.out, "203 x 48, 200 dpi, orientation 0")) << save.out;
        // The same wording is expected on all four roads. With --reencode the data would be coded
        // anew in any event, but the user still has to learn that rows were dropped.
        EXPECT_TRUE(contains(save.err,
            ": warning: its Group 4 data holds more than the 48 rows of its rpelcnt; the first 48 "
            "are coded anew, as other readers show them\n"))
            << save.err;
        EXPECT_TRUE(allPrefixed(save.err)) << save.err;
        const RunResult check = zbhost({ "check", dir / "out.cal" });
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "out.cal")), top);
        // The output alone: the road that first copies and then codes anew must not leave its
        // first attempt behind, nor what it kept of the pipe.
        EXPECT_EQ(dir.names(), std::vector<std::string> { "out.cal" });
    }

    // check stays strict, and names the repair; extract refuses the file as it stands.
    const RunResult strict = zbhost({ "check", in });
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err,
        "zbhost: " + in
            + ": the G4 data holds more rows than the 48 that rpelcnt states; save reads its "
              "first 48 rows, as other readers do, and zbhost save "
            + in + " FIXED.cal writes a valid copy of them\n");
    // The leniency of extract covers the header's form and does not extend to data that disagrees
    // with rpelcnt, which save alone reads.
    EXPECT_EQ(zbhost({ "extract", in, made / "out.pbm" }).status, 1);
}

TEST(CalsExtract, LenientReadingAndOrientationThatPbmAndPngCannotKeep)
{
    const Made made;
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "lt.cal", fixtures::withRecord(made.cals, 7, "rorient: 270,000"));
    // The record is blanked first and the keywords are capitalized after that; capitalKeywords
    // copes with the record that has no colon. The file then needs both repairs at once, and its
    // orientation is the upright default.
    fixtures::writeFile(dir / "up.cal", capitalKeywords(fixtures::withRecord(made.cals, 9, "")));

    // ImageMagick's LeftTop is TIFF's LeftTop (5).
    const RunResult tiff = zbhost({ "extract", dir / "lt.cal", dir / "lt.tif" });
    ASSERT_EQ(tiff.status, 0) << tiff.err;
    EXPECT_TRUE(contains(tiff.err, "it is rorient 270,090")) << tiff.err;
    // TIFF has a tag for the orientation, so nothing is lost and nothing may be said; the loop
    // below expects the remark for the two formats that lack one.
    EXPECT_FALSE(contains(tiff.err, "not kept")) << tiff.err;
    // Takes the TIFF back through save: orientation code 4 with rorient 270,090 shows that the
    // meaning survived the whole way, not merely the first step.
    const RunResult resaved = zbhost({ "save", dir / "lt.tif", dir / "lt2.cal" });
    ASSERT_EQ(resaved.status, 0) << resaved.err;
    EXPECT_TRUE(contains(resaved.out, "orientation 4")) << resaved.out;
    EXPECT_EQ(fixtures::splitCals(fixtures::readFile(dir / "lt2.cal")).value("rorient"), "270,090");

    for (const char* ext : { "pbm", "png" }) {
        SCOPED_TRACE(ext);
        const RunResult rotated
            = zbhost({ "extract", dir / "lt.cal", dir / "lt." + std::string(ext) });
        EXPECT_EQ(rotated.status, 0) << rotated.err;
        EXPECT_TRUE(contains(
            rotated.err, "its rorient 270,090 is not kept: " + upper(ext) + " has no orientation"))
            << rotated.err;
        // Orientation 0 is what a format without the attribute shows anyway, so there is no loss
        // to report, while the remarks about density and keywords still come.
        const RunResult upright
            = zbhost({ "extract", dir / "up.cal", dir / "up." + std::string(ext) });
        EXPECT_EQ(upright.status, 0) << upright.err;
        EXPECT_FALSE(contains(upright.err, "not kept")) << upright.err;
        EXPECT_TRUE(contains(upright.err, "200 dpi is written for the missing rdensty"))
            << upright.err;
        EXPECT_TRUE(contains(upright.err, "keywords not in lower case")) << upright.err;
    }
    // Checks the pixels once, on the PBM, whose bytes follow directly from the drawing; those of a
    // PNG depend on its compression.
    EXPECT_EQ(fixtures::readFile(dir / "up.pbm"), fixtures::pbmRaw(made.drawing));
}

TEST(CalsExtract, ToAndFromStandardStreams)
{
    const Made made;
    const std::string& in = made.dir / "in.cal";
    for (const char* format : { "png", "pbm", "PNG" }) {
        SCOPED_TRACE(format);
        fixtures::TempDir dir;
        // An extension that stands for no format, so the run succeeds by --format alone.
        const std::string file = dir / "file.out";
        ASSERT_EQ(zbhost({ "extract", "--format", format, in, file }).status, 0);
        // The same bytes down stdout, and from stdin; zbhost's own lines stay on stderr.
        const RunResult out = zbhost({ "extract", "--format", format, in, "-" });
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.err, "");
        EXPECT_TRUE(out.out == fixtures::readFile(file)) << "differs from the file extracted";
        // The second argument is the file that becomes zbhost's standard input. Input and output
        // are both streams here, and the bytes must still equal those of the extracted file.
        const RunResult piped = zbhost({ "extract", "--format", format, "-", "-" }, in);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(piped.out == fixtures::readFile(file)) << "differs from the file extracted";
    }

    const struct {
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        { { "extract", in, "-" },
            "zbhost: -: the standard output has no extension to tell the format by: add --format "
            "pbm, png or pdf\n" },
        { { "extract", "--format", "tiff", in, "-" },
            "zbhost: -: TIFF cannot go to the standard output: its writer must seek back" },
        { { "extract", "--format", "gif", in, made.dir / "x.gif" },
            "extract writes no format \"gif\": --format tiff, pbm, png or pdf" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        const RunResult run = zbhost(c.args);
        // Misuse, told apart from a file that fails (1). The empty stdout matters because a caller
        // may have redirected it to a file and would take whatever arrives for an image.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
    const RunResult terminal = zbhostOnTerminal({ "extract", "--format", "pbm", in, "-" });
    EXPECT_EQ(terminal.status, 2);
    // The message is looked for in out, since a terminal shows stdout and stderr together. "P4" is
    // how a raw PBM begins, so its absence shows that no image was sent before the refusal.
    EXPECT_TRUE(contains(terminal.out, "zbhost: -: will not write an image to a terminal"))
        << terminal.out;
    EXPECT_FALSE(contains(terminal.out, "P4")) << terminal.out;
}

// --max-pixels is a bound on the image, whatever the format written: up to it extract writes,
// past it nothing is made.
TEST(CalsExtract, MaxPixelsBoundsTheImageInEveryFormat)
{
    const Made made; // 203 x 61 = 12383 pixels
    for (const char* format : { "tif", "pbm", "png" }) {
        SCOPED_TRACE(format);
        fixtures::TempDir dir;
        const std::string out = dir / ("out." + std::string(format));
        // One below the image's size, then exactly its size: the bound is inclusive, and a
        // comparison off by one fails in one of the two runs.
        const RunResult over
            = zbhost({ "extract", "--max-pixels", "12382", made.dir / "in.cal", out });
        EXPECT_EQ(over.status, 1);
        EXPECT_TRUE(contains(over.err, "= 12383 pixels, more than the 12382 of --max-pixels"))
            << over.err;
        // An empty folder, so the limit is applied before an output or a temporary is created.
        EXPECT_EQ(dir.names(), std::vector<std::string> {});
        const RunResult at
            = zbhost({ "extract", "--max-pixels", "12383", made.dir / "in.cal", out });
        EXPECT_EQ(at.status, 0) << at.err;
        EXPECT_EQ(dir.names(), std::vector<std::string> { "out." + std::string(format) });
    }
    // Zero, a negative number, an exponent and a word: the option takes plain positive integers,
    // and the rest is misuse with status 2, not an unlimited run.
    for (const char* value : { "0", "-1", "1e9", "many" }) {
        SCOPED_TRACE(value);
        const RunResult misuse
            = zbhost({ "extract", "--max-pixels", value, made.dir / "in.cal", made.dir / "x.pbm" });
        EXPECT_EQ(misuse.status, 2);
        EXPECT_TRUE(contains(misuse.err, "zbhost: --max-pixels: ")) << misuse.err;
    }
}

// Each row of the table in `zbhost save --help` is what save writes for the code and what
// extract gives TIFF readers for that rorient, and what save takes back.
TEST(OrientationTable, HelpSaysWhatSaveAndExtractDo)
{
    const RunResult help = zbhost({ "save", "--help" });
    ASSERT_EQ(help.status, 0);
    const Made made;
    // Serves as the count of rows seen and as the next code to look for: it is raised at the end
    // of the body, so the loop's step searches for the row after the current one. The codes
    // therefore have to stand in the help in rising order.
    std::size_t rows = 0;
    for (std::size_t at = help.out.find("\n  0     "); at != std::string::npos;
         at = help.out.find("\n  " + std::to_string(rows) + "     ", at + 1)) {
        const std::string row = help.out.substr(at + 1, help.out.find('\n', at + 1) - at - 1);
        SCOPED_TRACE(row);
        // Fixed columns of the help text: two spaces, the code at 2, five spaces, the seven
        // characters of rorient from 8, and TIFF's digit at 17. Moving a column in the help means
        // changing these numbers and the search strings of the loop.
        const std::string code = row.substr(2, 1), rorient = row.substr(8, 7);
        const int tiffOrientation = row[17] - '0';
        fixtures::TempDir dir;
        ASSERT_EQ(
            zbhost({ "save", "--orientation", code, made.dir / "in.pbm", dir / "out.cal" }).status,
            0);
        EXPECT_EQ(
            fixtures::splitCals(fixtures::readFile(dir / "out.cal")).value("rorient"), rorient);
        ASSERT_EQ(zbhost({ "extract", dir / "out.cal", dir / "out.tif" }).status, 0);
        TIFF* tiff = TIFFOpen((dir / "out.tif").c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        // 0 is no TIFF orientation, so if the tag is missing the value stays 0 and the comparison
        // fails, even for the row whose orientation is the default 1.
        std::uint16_t orientation = 0;
        TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation);
        TIFFClose(tiff);
        EXPECT_EQ(orientation, tiffOrientation);
        // The way back closes the circle: code to rorient, rorient to TIFF's number, and that
        // number to the same code again. Two rows exchanged in one of the mappings would show here
        // or in the checks above.
        const RunResult back = zbhost({ "save", dir / "out.tif", dir / "back.cal" });
        EXPECT_TRUE(contains(back.out, "orientation " + code)) << back.out;
        ++rows;
    }
    // Needed because the loop simply ends when its pattern is not found: had the layout of the
    // help changed, no row would be tested and the checks inside would pass unseen.
    EXPECT_EQ(rows, 8u) << help.out;
}
