// zbhost: the project's stand-in for the host imaging engine. It loads format modules, saves
// bi-level images through them, and checks and extracts CALS files.

#include "Commands.h"
#include "FieldArguments.h"
#include "InputFormats.h"
#include "InterruptWatch.h"
#include <zbfiler/calsformat/CalsFormat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <csignal>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>

#ifndef ZBFILER_MODULEDIR_FROM_BINDIR
#error "ZBFILER_MODULEDIR_FROM_BINDIR must give the module folder relative to the executable's"
#endif
#ifndef ZBFILER_VERSION
#error "ZBFILER_VERSION must give the version"
#endif

namespace {

// The heading of the orientation codes' table in `zbhost save --help`; its rows come from
// calsformat (orientationRows).
constexpr const char* kOrientationHeading
    = "Orientation codes (--orientation; from a TIFF's Orientation or a CALS file's rorient):\n"
      "  code  rorient  TIFF Orientation  stored rows on the page: the stored image is\n";

// How a direction on the upright page reads as the way a stored row runs, and as the side the
// rows start from.
std::string_view rowsRun(calsformat::PageDirection direction)
{
    using enum calsformat::PageDirection;
    // The last branch takes Up, and with it anything the three tests above did not match, so a new
    // direction would silently read as "bottom to top".
    return direction == Right ? "left to right"
        : direction == Left   ? "right to left"
        : direction == Down   ? "top to bottom"
                              : "bottom to top";
}

// The side is the opposite of the way the rows advance: when each next row lies lower (Down), the
// first one is at the top. The branches stand in another order than in `rowsRun`, and here the one
// that falls through is Left, not Up.
std::string_view rowsStart(calsformat::PageDirection direction)
{
    using enum calsformat::PageDirection;
    return direction == Down ? "from the top"
        : direction == Up    ? "from the bottom"
        : direction == Right ? "from the left"
                             : "from the right";
}

// One row a code: its rorient, its TIFF Orientation and what the stored image is of the page.
std::string orientationRows()
{
    // The tables of calsformat are all indexed by the same code, and the length of kOrientations
    // sets the number of rows. A code added there needs its entry in kOrientationAxes,
    // kStoredImageIs and the TIFF mapping too.
    std::string rows;
    for (unsigned code = 0; code < calsformat::kOrientations.size(); ++code) {
        const std::uint16_t tiff = calsformat::tiffOrientation(code);
        // TIFF numbers its orientations from 1 while the array of names starts at 0, hence the -
        // 1: Orientation 1 takes name 0. `tiffOrientation` must therefore give at least 1 for
        // every code.
        std::string tiffText
            = std::to_string(tiff) + " " + std::string(calsformat::kTiffOrientationNames[tiff - 1]);
        // 18 is the width of the heading "TIFF Orientation" and the two spaces after it. A text of
        // 10 characters gains 8 spaces; the max is there because resize would otherwise cut a
        // longer text off, which now just pushes its row to the right.
        tiffText.resize(std::max<std::size_t>(tiffText.size(), 18), ' ');
        const calsformat::OrientationAxes axes = calsformat::kOrientationAxes[code];
        // The spaces repeat the columns of kOrientationHeading: 2 + 1 digit + 5 make the 8 columns
        // of "  code  ", and a rorient such as 000,270 with 2 spaces fills the 9 of "rorient  ".
        // Change the heading and these together; a code of two digits would shift its row.
        rows += "  " + std::to_string(code) + "     " + std::string(calsformat::kOrientations[code])
            + "  " + tiffText + std::string(rowsRun(axes.pels)) + ", "
            + std::string(rowsStart(axes.rows)) + ": "
            + std::string(calsformat::kStoredImageIs[code]) + "\n";
    }
    return rows;
}

// What follows the table in `zbhost save --help`.
constexpr const char* kOrientationNotes
    = R"(rorient is the pel path (the direction of a row, in degrees anticlockwise from left-to-right),
then the line progression measured anticlockwise from the pel path.)";

// What save takes and gives, after the list of its inputs (inputsText).
constexpr const char* kSaveInputs
    = ", told by its first bytes (a CALS file is re-written, its Group 4 data copied: this repairs "
      "other tools' files, into another file; a PDF page that shows one image is saved, its Group "
      "4 data copied where it is Group 4), or - for the standard input. Greyscale and colour "
      "images need --threshold. OUTPUT - is the standard output (with --format); what went out "
      "before a failure is all its reader gets.";

// `text` wrapped at `width` columns, at its spaces.
std::string wrapped(const std::string& text, std::size_t width)
{
    // Greedy filling: `line` collects words until the next one would not fit, then moves to `out`.
    // A word longer than `width` is not broken but gets a line to itself, and an empty text gives
    // an empty result.
    std::string out, line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        // The last word has no space after it. Left as npos, `end + 1` below would wrap to 0 and
        // the loop would begin the text again without end.
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the space that joins the word to the line. At a width of 95, a line of 90 takes
        // a word of 4 (90 + 1 + 4 = 95), while a word of 5 starts the next line. The test for an
        // empty line keeps an overlong word from putting a blank line before it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // Steps over the space. After the last word this is one past the size, which ends the
        // loop.
        at = end + 1;
    }
    // The last line goes out without a line end, so the caller adds what should follow it.
    return out + line;
}

// The output's road, for the help of the commands that write one; wrapped for a terminal.
constexpr const char* kOutputPlaces
    = "An output is written to a temporary beside it (unnamed where the file system allows, else\n"
      ".zbhost-NAME-XXXXXX) and named only when complete and on disk; a killed run leaves no part\n"
      "of a file under its name. A symbolic link is followed (in a sticky folder anyone may\n"
      "write, only a link of yours or of the folder's owner). A FIFO or a device is written\n"
      "directly and stays what it is; a FIFO waits for its reader. If the reader goes away, or\n"
      "the write fails, what the reader already got is all it gets.";

// What the digest is of, for the help of digest.
constexpr const char* kDigestForm
    = "HEX is the SHA-256 of the image's canonical form: the binary PBM (P4, header \"P4\\nW "
      "H\\n\")\n"
      "of the image as it looks, its orientation applied, 1 for black. The same pixels give the\n"
      "same digest in every format: zbhost extract --upright x.cal x.pbm && sha256sum x.pbm\n"
      "gives the digest of x.cal. Orientation codes 2 to 7 need the whole image: it is held up\n"
      "to 64 MiB, and refused above.";

// A whole number, before any range is checked: "abc" is not out of a range, it is no number.
const CLI::Validator kWholeNumber(
    [](std::string& text) {
        // An empty text is tested apart, as all_of is true of no characters. The cast to unsigned
        // char matters: isdigit is undefined for a negative char, which a byte above 127 can be. A
        // sign, a point or a space is no digit, so "-1", "1.5" and " 7" are refused.
        const bool digits = !text.empty()
            && std::all_of(
                text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
        // To CLI11 an empty string from a validator means the value is accepted; any other text
        // becomes the error message. A number with too many digits for its type passes here and is
        // left to the check that follows.
        return digits ? std::string() : text + " is not a whole number";
    },
    "");

// ".cal, .cals, ... or .mil": the extensions that name a CALS file, for the help of check.
std::string calsExtensions()
{
    std::string text;
    const auto& all = calsformat::kExtensions;
    // The first extension gets no separator, the last " or ", those between a comma: three would
    // read ".a, .b or .c". The test for the first comes before that for the last, so that a single
    // extension stands alone.
    for (std::size_t i = 0; i < all.size(); ++i)
        text.append(i == 0 ? "" : i + 1 == all.size() ? " or " : ", ").append(".").append(all[i]);
    return text;
}

// The options that only a batch takes (they need -o), and what zbhost says when one comes
// without it.
struct BatchOnly {
    // The long name with its dashes: it is looked up in CLI11 and compared with names rebuilt from
    // CLI11's lists, so a short name or one without dashes would not match.
    const char* option;
    // The rest of the sentence that begins with the option's name; the messages put one space
    // between the two.
    const char* says;
};
// Read in three places: `needOutputFolder` turns it into CLI11 rules (extract), `saveOptionMisuse`
// judges save by it after parsing, and `batchOnlyText` rewords CLI11's error from it.
constexpr BatchOnly kBatchOnly[] = {
    { "--files-from", "works on a batch (-o DIR) only" },
    { "--parents", "works on a batch (-o DIR) only" },
    { "--update", "works on a batch (-o DIR) only" },
    { "--report", "works on a batch (-o DIR) only" },
    { "--ext", "names the outputs of a batch (-o DIR) only" },
};

// Marks the batch-only options of `command` (kBatchOnly) as needing `outputDir`, but those of
// `otherwise`, which something else may also allow.
void needOutputFolder(CLI::App& command, CLI::Option* outputDir,
    std::initializer_list<std::string_view> otherwise = {})
{
    // Looks at the options the command has at this moment, so the call must come after they are
    // added: one added later would go unmarked without any error.
    for (const auto& only : kBatchOnly) {
        if (std::find(otherwise.begin(), otherwise.end(), only.option) != otherwise.end())
            continue;
        // A name the command does not have gives null and is passed over, so one table can serve
        // commands with different options.
        if (auto* option = command.get_option_no_throw(only.option))
            option->needs(outputDir);
    }
}

// The options of save that go with --in-place: those a rewrite of a CALS file can use.
constexpr std::string_view kWithInPlace[] = { "--in-place", "--files-from", "--null", "--jobs",
    "--report", "--field", "--discard-text-fields", "--dpi", "--orientation", "--reencode",
    "--break-links", "--verify", "--digest" };

// Why save's options cannot go together, or empty: with --in-place every option but those of
// kWithInPlace; without it and without -o, the batch-only ones (kBatchOnly).
std::string saveOptionMisuse(const CLI::App& command, const zbhost::SaveCommand& save)
{
    // Walks the options in the order they were added, not typed, and reports the first that does
    // not fit. Options of the program itself, such as --modules, are not among the command's and
    // go with everything.
    for (const CLI::Option* option : command.get_options()) {
        // Passes over what was not given, and what has no long name: the list of files is
        // positional and would leave nothing for `front` below.
        if (option->count() == 0 || option->get_lnames().empty())
            continue;
        // CLI11 keeps long names without their dashes. The message names the long form whatever
        // was typed: -o is reported as --output-dir.
        const std::string name = "--" + option->get_lnames().front();
        if (save.inPlace) {
            // A list of what is allowed, not of what is refused: a new option of save cannot go
            // with --in-place until it is added to kWithInPlace.
            if (std::find(std::begin(kWithInPlace), std::end(kWithInPlace), name)
                == std::end(kWithInPlace))
                return name + " cannot go with --in-place";
        } else if (save.outputDir.empty()) {
            // Reached with neither --in-place nor -o. With -o given nothing is judged here, as
            // every option in the table then has its batch.
            for (const auto& only : kBatchOnly) {
                if (name == only.option)
                    return name + " " + only.says;
            }
        }
    }
    return {};
}

// "--parents works on a batch (-o DIR) only" for CLI11's "--parents requires --output-dir".
std::string batchOnlyText(const CLI::ParseError& e)
{
    // Only the failure of a `needs` rule can be reworded; other errors give an empty string, and
    // `misuse` then prints CLI11's own text.
    if (dynamic_cast<const CLI::RequiresError*>(&e) == nullptr)
        return {};
    for (const auto& only : kBatchOnly) {
        // Compares the whole text CLI11 makes from the two option names, so renaming --output-dir,
        // or another wording in CLI11, makes this miss and its plain message appear. "--output-dir
        // requires --format", from extract, is in no row of the table and stays as it is.
        if (e.what() == std::string(only.option) + " requires --output-dir")
            return std::string(only.option) + " " + only.says;
    }
    return {};
}

// One option, one validator, one message in every command: -j N, from 1 to 256.
CLI::Option* addJobs(CLI::App& command, unsigned& jobs, const std::string& description)
{
    // The validators run in the order added and the first message ends the check: "-j abc" is told
    // it is no whole number, "-j 0" that it is out of range. When -j is not given, `jobs` keeps
    // the value it came with.
    return command.add_option("-j,--jobs", jobs, description)
        ->check(kWholeNumber)
        ->check(CLI::Range(1u, 256u))
        ->type_name("N");
}

// The options of a command that reads files and writes none (check, digest): its FILEs,
// --files-from (`listed` says what the list holds), -0 and -j.
void addReadInputs(CLI::App& command, zbhost::ReadInputs& given, const std::string& filesHelp,
    const std::string& listed, const std::string& jobsHelp)
{
    // CLI11 keeps references to the fields of `given` and fills them while parsing, so the object
    // must outlive the call to parse; here it is a local of `run`.
    command.add_option("files", given.files, filesHelp)->type_name("FILE");
    command
        .add_option("--files-from", given.filesFrom,
            "Read " + listed
                + ", one a line, from LIST (- for standard input), each judged as a folder's "
                  "files are")
        ->type_name("LIST");
    command.add_flag("-0,--null", given.nullSeparated,
        "The --files-from list's paths end in NUL, as find -print0 writes them");
    addJobs(command, given.jobs, jobsHelp);
}

// The rules of --profile and --require-*, for the help of check: their short names are those
// of rules_broken.
std::string checkRules()
{
    std::string text = "Rules (the names rules_broken gives); --profile mil-prf-28002 judges the "
                       "first four:";
    // The names are padded to a column of 22: one of 15 characters gets 7 spaces. No name may be
    // longer than 22, as the unsigned difference would wrap to a huge count and making the string
    // would throw.
    for (const auto& rule : calsread::kRules)
        text.append("\n  ")
            .append(rule.name)
            .append(std::string(22 - rule.name.size(), ' '))
            .append(rule.description);
    return text;
}

// Turns what stopped the parsing into an exit status. A request for help or the version is printed
// by CLI11 and succeeds; every other error goes to standard error in zbhost's form and gives
// kExitMisuse, whatever code CLI11 has for it.
int misuse(const CLI::App& app, const CLI::ParseError& e)
{
    // CLI11 also throws for --help and --version, with the exit code of success, so this test must
    // come before any error is printed.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
        return app.exit(e); // --help, --version
    if (const std::string batchOnly = batchOnlyText(e); !batchOnly.empty()) {
        std::cerr << "zbhost: " << batchOnly << '\n';
        return zbhost::kExitMisuse;
    }
    // A word that names no command is left over, and CLI11 only misses the command.
    const auto left = app.remaining();
    // "zbhost sav a.pbm b.cal" leaves "sav" as the first word and is told so. A bare "zbhost"
    // leaves nothing, and an error inside a known command has that command in the list: both get
    // CLI11's text.
    if (app.get_subcommands().empty() && !left.empty())
        std::cerr << "zbhost: unknown command " << left.front()
                  << " (formats, save, check, extract, digest)\n";
    else
        std::cerr << "zbhost: " << e.what() << '\n';
    std::cerr << "zbhost: see zbhost --help\n";
    return zbhost::kExitMisuse;
}

} // namespace

namespace {

// Declares every command and its options, parses, then hands the filled request to the one command
// that was named. The requests are locals that CLI11 fills by reference, so they are declared
// before the parse and live until the command has returned. Gives the exit status.
int run(int argc, char** argv)
{
    // A file-size limit then fails a write with EFBIG, which becomes a message, instead of
    // killing the process in the middle of a file.
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader of the output (a pipe, a FIFO) that goes away fails the write with EPIPE, which
    // is reported.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app { "Saves bi-level images through format modules (CALS Type I: zbcalswr80), and "
                   "checks and extracts CALS files.",
        "zbhost" };
    app.set_version_flag("--version", std::string("zbhost ") + ZBFILER_VERSION);
    // Exactly one command: without it the parse fails. The tests of `parsed` at the end rely on
    // this, as what is neither check, digest, extract nor formats must be save.
    app.require_subcommand(1);
    // Lets a command pass on options it does not know, so that --modules may also stand after the
    // command's name. It must be set before the commands are added: each takes the setting over
    // when it is made.
    app.fallthrough();
    const std::string defaultModules = host::defaultModuleFolder(ZBFILER_MODULEDIR_FROM_BINDIR);
    // A copy, as --modules overwrites this one while the help goes on showing the default.
    std::string moduleFolder = defaultModules;
    app.add_option("--modules", moduleFolder, "Folder of format modules")
        ->default_str(defaultModules)
        ->type_name("DIR");

    auto* formats
        = app.add_subcommand("formats", "List the format modules found and what they say");

    zbhost::SaveCommand save;
    // Not bound straight to the request: 0 is a valid orientation, so the value cannot tell
    // whether the option was given. The option pointers below are asked after parsing, and what
    // was not given stays unset in the request.
    std::uint32_t dpi = 0, orientation = 0, threshold = 0;
    auto* saveCmd = app.add_subcommand("save",
        "Save images: save [options] INPUT OUTPUT, or "
        "save [options] -o DIR INPUT..., or save --in-place [options] FILE...");
    // Made once and used twice: the help names these formats, and save is later given the same set
    // to read with, so the two cannot differ.
    const host::InputFormats inputs = zbhost::inputFormats();
    // kOutputPlaces is already broken into lines and must not go through `wrapped`, which splits
    // at spaces only and would count a line end as part of a word.
    saveCmd->footer(kOrientationHeading + orientationRows() + kOrientationNotes + "\n\n"
        + wrapped("INPUT may be " + host::formatNames(inputs) + kSaveInputs, 95) + "\n\n"
        + kOutputPlaces);
    // One list takes both forms. Without -o and --in-place `runSave` demands exactly two entries,
    // the first read as INPUT and the second as OUTPUT; otherwise each entry is an input.
    saveCmd
        ->add_option("files", save.files,
            "INPUT OUTPUT, or with -o the INPUTs: " + host::formatNames(inputs, true)
                + " files, told by their first bytes, - for stdin (and as OUTPUT for stdout); or "
                  "with -o folders: every image file in the tree, symbolic links in it not "
                  "followed")
        ->type_name("FILE");
    // An empty folder name stands for "not given", here and in `runSave`: there is no separate
    // flag.
    saveCmd
        ->add_option("-o,--output-dir", save.outputDir,
            "Save each INPUT into DIR (which must exist), named after it; a folder's files "
            "under their paths in it")
        ->type_name("DIR");
    saveCmd
        ->add_option("--files-from", save.filesFrom,
            "Read the INPUTs of -o or --in-place, one a line, from LIST (- for standard input) as "
            "the batch "
            "goes; a path that is no image is passed over, as in a folder")
        ->type_name("LIST");
    saveCmd->add_flag("-0,--null", save.nullSeparated,
        "The --files-from list's paths end in NUL, as find -print0 writes them");
    saveCmd->add_flag("--parents", save.parents,
        "Save each INPUT of -o under its path as given (relative, without ..), as cp --parents");
    saveCmd->add_flag("--update", save.update,
        "Skip an INPUT whose output exists and is not older than it, as cp -u");
    saveCmd
        ->add_option("--report", save.report,
            "Write a JSON Lines report of the batch to FILE (- for standard output), one object "
            "an input, as each ends")
        ->type_name("FILE");
    // Taken as typed: `runSave` removes one leading dot, so ".cal" and "cal" are the same, and
    // then refuses an extension the chosen module does not list.
    saveCmd
        ->add_option("--ext", save.extension,
            "Extension of the outputs of -o, with or without its dot "
            "(default cal)")
        ->type_name("EXT");
    // Comes before the extension when both are there. Standard output has no extension, so with
    // OUTPUT - this option is required.
    saveCmd
        ->add_option(
            "--format", save.format, "Format id (e.g. CALS1); else by the output's extension")
        ->type_name("ID");
    addJobs(*saveCmd, save.jobs, "Save N files at once (with -o or --in-place)");
    // Its batch-only options are judged after parsing (saveOptionMisuse), as --in-place takes
    // some of them without -o and refuses the others.
    auto* dpiOpt = saveCmd
                       ->add_option("--dpi", dpi,
                           "Resolution in dots per inch (default: the TIFF's or PNG's, else "
                               + std::to_string(calsformat::kDefaultDensity) + ")")
                       ->check(kWholeNumber)
                       ->check(CLI::Range(calsformat::kMinDensity, calsformat::kMaxDensity))
                       ->type_name("N");
    // The upper bound follows the table: 8 codes give 7.
    auto* orientationOpt
        = saveCmd
              ->add_option("--orientation", orientation,
                  "Orientation code 0 to 7 (default: from the TIFF's Orientation, else 0)")
              ->check(kWholeNumber)
              ->check(CLI::Range(0u, static_cast<unsigned>(calsformat::kOrientations.size() - 1)))
              ->type_name("CODE");
    // The pointer is kept for two uses: --all-pages excludes it, and `pageChosen` below must know
    // whether a page was asked for, which the number 1 alone does not tell.
    auto* pageOpt = saveCmd
                        ->add_option("--page", save.options.pageNumber,
                            "Page of a multi-page input, from 1 (default 1, with a warning when "
                            "there are more)")
                        ->check(kWholeNumber)
                        ->check(CLI::Range(1u, 1000000u))
                        ->type_name("N");
    saveCmd
        ->add_flag("--all-pages", save.allPages,
            "Save every page to a file of its own: OUTPUT-1.cal, OUTPUT-2.cal, ... (numbers "
            "zero-padded to the page count's digits)")
        ->excludes(pageOpt);
    // Both ends are left out of the range: no grey is under 0 percent of white, and at 100
    // everything short of full white would turn black.
    auto* thresholdOpt
        = saveCmd
              ->add_option("--threshold", threshold,
                  "Make a greyscale or colour image bi-level: a pixel is black where its grey "
                  "is under N percent of white (colour to grey by 299 R + 587 G + 114 B, "
                  "transparent as white). Without it such images are refused; black and white "
                  "ones need none")
              ->check(kWholeNumber)
              ->check(CLI::Range(1u, 99u))
              ->type_name("N");
    // For the fax page, 204 / 98 is 2.08, about 4 % off 2, so k is 2 and each row is written
    // twice.
    saveCmd->add_flag("--stretch", save.options.stretch,
        "Make non-square pixels square (a fax page of 204 x 98 dpi): where the higher resolution "
        "is within 5 % of a whole multiple k of the lower, repeat each row (or column) k times "
        "and write the higher density (--dpi sets it); any other ratio fails the file");
    saveCmd->add_flag("--reencode", save.options.reencode,
        "Decode and code again even a TIFF or CALS file whose Group 4 data could be copied");
    // Together with --orientation, that code says how the input lies and is what the image is
    // turned by; the output still records code 0.
    saveCmd->add_flag("--upright", save.upright,
        "Store the image turned and mirrored so that the file's orientation is code 0 (000,270) "
        "and it looks as it did, coded anew; codes 2 to 7 hold the image, up to 64 MiB");
    saveCmd->add_flag("--digest", save.digest,
        "Give each output's pixels_sha256 (see zbhost digest): in its line, and in --report");
    // Works by the same digest as --digest, taken of the rows as they go in and compared with that
    // of the output read back. Without --digest it is computed all the same but not printed.
    saveCmd->add_flag("--verify", save.verify,
        "Read each output back before it is put in place and fail it where it does not show the "
        "rows coded or copied (the old file is kept); a FIFO, a device or - fails after the fact");
    // Kept as raw texts during the parse and taken apart afterwards by `parseFieldArguments`,
    // whose message is then printed in zbhost's own form.
    std::vector<std::string> fieldArguments;
    // An option bound to a vector would otherwise take every word after it: in "--field notes=x
    // a.pbm b.cal" the two files would become fields. With no extra arguments allowed, each
    // --field takes one.
    saveCmd
        ->add_option("--field", fieldArguments,
            "Write VALUE in the header's text record NAME (srcdocid, dstdocid, txtfilid, figid, "
            "srcgph, doccls or notes, any case), over a CALS input's own; NONE clears it. "
            "Printable ASCII, no space at either end, at most 125 bytes less the keyword's "
            "length; repeatable, each NAME once (CALS only)")
        ->allow_extra_args(false)
        ->type_name("NAME=VALUE");
    saveCmd->add_flag("--discard-text-fields", save.options.discardTextFields,
        "Do not carry over a CALS input's srcdocid, dstdocid, txtfilid, figid, srcgph, doccls and "
        "notes (the saved file has NONE there, or the --field values)");
    saveCmd->add_flag("--in-place", save.inPlace,
        "Rewrite each CALS file given (folders and --files-from lists walked as check walks "
        "them) through the module and put the result in its place, keeping its permissions, "
        "owner and extended attributes; a file whose result is byte-identical is left as it is "
        "(skipped)");
    // Without --in-place `runSave` refuses it. With it, `jobOptions` passes the opposite on as
    // `refuseLinked`, so linked files are refused unless this is given.
    saveCmd->add_flag("--break-links", save.breakLinks,
        "With --in-place, rewrite a file that has other hard links (they keep the old content); "
        "else it is refused");

    zbhost::CheckCommand checkCommand;
    auto* check
        = app.add_subcommand("check", "Validate CALS Type I files as a strict reader would");
    addReadInputs(*check, checkCommand,
        "CALS files (- for standard input), or folders: every file in the tree named "
            + calsExtensions()
            + " (any case) or beginning like a CALS header, symbolic links in it not followed",
        "the files to check", "Check N files at once");
    // The lists stay texts until after the parse, when calsread turns them into values; empty
    // means not asked for.
    std::string profile, requiredDensities, requiredOrientations;
    check
        ->add_option("--profile", profile,
            "Judge also by the requirements of a receiver: mil-prf-28002 (MIL-PRF-28002C, Type "
            "I): a density that is not standard fails, and so does every departure check only "
            "warns about")
        ->check(CLI::IsMember({ std::string(calsread::kMilPrf28002) }))
        ->type_name("NAME");
    check
        ->add_option("--require-density", requiredDensities,
            "Fail a file whose density is not one of LIST (pels per inch, e.g. 200,400)")
        ->type_name("LIST");
    // Taken whole, not split by CLI11: a comma can part two codes, as in 0,1, or belong to one
    // rorient text, as in 000,270.
    check
        ->add_option("--require-orientation", requiredOrientations,
            "Fail a file whose orientation is not one of LIST (codes 0 to 7 or rorient texts, "
            "e.g. 0 or 000,270)")
        ->type_name("LIST");
    check->add_flag("--digest", checkCommand.digest,
        "Give each valid file's pixels_sha256 (see zbhost digest): in its line, and in --json");
    check->footer(checkRules());
    check->add_flag("--json", checkCommand.json,
        "One JSON object a file on standard output (file, valid, problem, warnings, header, and "
        "for a header that reads width, height, dpi, orientation, data_bytes; rules_broken for a "
        "file that breaks a rule of --profile or --require-*); the summary on standard error");

    zbhost::DigestCommand digestCommand;
    // As with save's threshold, a local copied into the request only when the option was given.
    std::uint32_t digestThreshold = 0;
    auto* digest = app.add_subcommand(
        "digest", "Print the SHA-256 of each image as it looks, the same in every format");
    digest->footer(kDigestForm);
    addReadInputs(*digest, digestCommand,
        "Image files (PBM, PGM, PPM, PAM, PNG, TIFF, CALS, PDF; - for standard input), or "
        "folders: every image file in the tree, as save walks them",
        "the files", "Read N files at once");
    auto* digestPage = digest
                           ->add_option("--page", digestCommand.page,
                               "Page of a multi-page input, from 1 (default 1)")
                           ->check(kWholeNumber)
                           ->check(CLI::Range(1u, 1000000u))
                           ->type_name("N");
    digest
        ->add_flag("--all-pages", digestCommand.allPages,
            "A line for every page of each input: HEX  FILE page N")
        ->excludes(digestPage);
    auto* digestThresholdOpt
        = digest
              ->add_option("--threshold", digestThreshold,
                  "Make a greyscale or colour image bi-level first, as save --threshold does")
              ->check(kWholeNumber)
              ->check(CLI::Range(1u, 99u))
              ->type_name("N");
    digest->add_flag("--json", digestCommand.json,
        "One JSON object a page on standard output: file, page (with --all-pages), width, "
        "height, pixels_sha256");

    zbhost::ExtractCommand extractRequest;
    // Holds the inputs, or one input and its output; which of the two is known only after parsing,
    // from --join and -o.
    std::vector<std::string> extractPaths;
    auto* extract = app.add_subcommand("extract",
        "Write the image of a CALS file as TIFF, PBM, PNG or PDF, or of many into a folder, or "
        "join CALS files into one PDF");
    extract->footer(std::string(kOutputPlaces)
        + "\nA TIFF cannot be written into a FIFO or to - (TIFF writing goes back in the file); a "
          "PBM, a PNG or a PDF can. A PDF's page shows the image upright at its density, its "
          "Group 4 data copied.\nWith --join, every FILE (a folder's CALS files in the byte order "
          "of their paths) is a page of OUTPUT.pdf, in the order given; one that is no CALS file "
          "or is damaged fails the join, and no PDF is left.\nWith -o DIR, every FILE is written "
          "into DIR as save -o writes a batch (a folder's CALS files under their paths in it), "
          "each as --format says and named with its extension ("
        + zbhost::outputList(zbhost::OutputList::BatchExtensions) + ") or --ext.");
    extract
        ->add_option("paths", extractPaths,
            "The CALS file (- for the standard input), then the OUTPUT: "
                + zbhost::outputList(zbhost::OutputList::Kinds)
                + " file, or - for the standard output (with --format); with --join or -o, the "
                  "CALS files and folders to join or extract")
        ->type_name("FILE... OUTPUT");
    // Kept because -o needs it: a batch has no OUTPUT whose extension could choose the format.
    auto* extractFormat
        = extract
              ->add_option("--format", extractRequest.format,
                  zbhost::outputList(zbhost::OutputList::Ids) + "; else by the output's extension")
              ->type_name("FORMAT");
    auto* joinOpt = extract
                        ->add_option("--join", extractRequest.join,
                            "Join the CALS files and folders given into one PDF, a page each")
                        ->type_name("OUTPUT.pdf");
    // Looks the option up by name, so --format must have been added by now; CLI11 throws for a
    // name it does not find. The other exclusions use the pointer.
    joinOpt->excludes("--format");
    auto* extractOutputDir
        = extract
              ->add_option("-o,--output-dir", extractRequest.outputDir,
                  "Extract each FILE into DIR (which must exist) as --format, named after it; a "
                  "folder's CALS files under their paths in it")
              ->needs(extractFormat)
              ->excludes(joinOpt)
              ->type_name("DIR");
    extract
        ->add_option("--files-from", extractRequest.filesFrom,
            "With --join or -o, also take the files listed in FILE (one a line), or - for the "
            "standard input")
        ->type_name("FILE");
    extract->add_flag("-0,--null", extractRequest.nullSeparated,
        "The --files-from list's paths end in NUL, as find -print0 writes them");
    extract
        ->add_flag("--parents", extractRequest.parents,
            "Extract each FILE of -o under its path as given (relative, without ..), as cp "
            "--parents")
        ->excludes(joinOpt);
    extract
        ->add_flag("--update", extractRequest.update,
            "Skip a FILE of -o whose output exists, is not older than it and begins as its "
            "format does, as cp -u")
        ->excludes(joinOpt);
    // Has no exclusion of --join of its own and needs none: it needs -o, which --join excludes.
    extract
        ->add_option("--report", extractRequest.report,
            "Write a JSON Lines report of the batch of -o to FILE (- for standard output), one "
            "object an input, as each ends")
        ->type_name("FILE");
    extract
        ->add_option("--ext", extractRequest.extension,
            "Extension of the outputs of -o, with or without its dot (default: the format's, "
                + zbhost::outputList(zbhost::OutputList::BatchExtensions) + ")")
        ->excludes(joinOpt)
        ->type_name("EXT");
    addJobs(*extract, extractRequest.jobs, "Extract N files at once (with -o)");
    // Placed after the last of the batch-only options, which must exist to be marked. --files-from
    // is left out because --join takes a list as well.
    needOutputFolder(*extract, extractOutputDir, { "--files-from" });
    extract
        ->add_flag("--upright", extractRequest.options.upright,
            "Write the image turned and mirrored so that its orientation is code 0 (000,270) and "
            "it "
            "looks as it did, coded anew: PBM and PNG then show the page as it looks, TIFF has "
            "Orientation 1, a PDF places it unturned. Codes 2 to 7 hold the image, up to 64 MiB")
        ->excludes(joinOpt);
    extract
        ->add_flag("--digest", extractRequest.options.digest,
            "Print HEX  OUTPUT, the output's pixels_sha256 (see zbhost digest); on standard error "
            "when OUTPUT is -")
        ->excludes(joinOpt);
    extract
        ->add_flag("--verify", extractRequest.options.verify,
            "Read the output back with the reader of its format before it is kept, and fail it "
            "where it does not show the rows written (nothing is kept); into a FIFO, a device or "
            "-, "
            "it is written to a scratch file in $TMPDIR first, judged, then copied there")
        ->excludes(joinOpt);
    // The range refuses 0 and what does not fit in 64 bits. Its description is emptied to keep the
    // 20-digit upper bound out of the help. The default shown is what the request holds at this
    // point, so it must not be changed between here and the parse.
    extract
        ->add_option("--max-pixels", extractRequest.maxPixels,
            "Refuse an image of more than N pixels (width x height), before writing anything")
        ->check(kWholeNumber)
        ->check(CLI::Range(std::uint64_t { 1 }, std::numeric_limits<std::uint64_t>::max())
                    .description(""))
        ->capture_default_str()
        ->type_name("N");

    try {
        // Fills every variable bound above; until it returns, the requests hold their defaults and
        // no option counts as given.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return misuse(app, e);
    }

    if (check->parsed()) {
        auto& requirements = checkCommand.requirements;
        // The option accepts a single name, checked by CLI11, so any text here means that profile.
        requirements.milPrf28002 = !profile.empty();
        // A list that cannot be read is a mistake in the command line. Caught here it gives
        // kExitMisuse; left to `main` it would end as kExitFailed.
        try {
            if (!requiredDensities.empty())
                requirements.densities = calsread::parseDensities(requiredDensities);
            if (!requiredOrientations.empty())
                requirements.orientations = calsread::parseOrientations(requiredOrientations);
        } catch (const std::invalid_argument& e) {
            std::cerr << "zbhost: " << e.what() << "\nzbhost: see zbhost check --help\n";
            return zbhost::kExitMisuse;
        }
        return zbhost::runCheck(checkCommand, std::cout, std::cerr);
    }
    if (digest->parsed()) {
        // An option converts to true when it was given. Otherwise the threshold is left untouched
        // in the request.
        if (*digestThresholdOpt)
            digestCommand.threshold = digestThreshold;
        return zbhost::runDigest(digestCommand, std::cout, std::cerr);
    }
    if (extract->parsed()) {
        // With --join the output is the option's own value, and with -o it is a folder, so every
        // path is an input. Without either there must be two paths, in the order input, output.
        if (extractRequest.join || !extractRequest.outputDir.empty()) {
            extractRequest.inputs = extractPaths;
        } else if (extractPaths.size() == 2) {
            extractRequest.input = extractPaths[0];
            extractRequest.output = extractPaths[1];
        } else {
            std::cerr << "zbhost: extract takes a CALS file and the output to write (or --join "
                         "OUTPUT.pdf and the files to join, or -o DIR and the files to extract)\n"
                         "zbhost: see zbhost extract --help\n";
            return zbhost::kExitMisuse;
        }
        // As for save: an interrupt removes the temporary, then ends the process by its signal.
        zbhost::InterruptWatch interrupts;
        // The argument is evaluated first: the extraction runs to its end, or until it sees the
        // stop flag, before `exitStatus` decides what to return.
        return interrupts.exitStatus(
            zbhost::runExtract(extractRequest, std::cout, std::cerr, &interrupts.stop()));
    }

    // Judged before anything is loaded or written. For the formats command the text is empty and
    // control goes on to the next test.
    if (const std::string error = saveCmd->parsed() ? saveOptionMisuse(*saveCmd, save) : "";
        !error.empty()) {
        std::cerr << "zbhost: " << error << '\n';
        return zbhost::kExitMisuse;
    }
    if (formats->parsed())
        return zbhost::runFormats(moduleFolder);
    // From here on the command is save. The fields go into the request, and a malformed one ends
    // the run before the module folder is looked at.
    if (const std::string error = zbhost::parseFieldArguments(fieldArguments, save.options.fields);
        !error.empty()) {
        std::cerr << "zbhost: " << error << '\n';
        return zbhost::kExitMisuse;
    }
    if (*dpiOpt)
        save.options.page.dpi = dpi;
    if (*thresholdOpt)
        save.options.threshold = threshold;
    // True for an explicit "--page 1" too, though the number is the default: who asked for page 1
    // gets no warning that the others were left out.
    save.options.pageChosen = *pageOpt || save.allPages;
    save.options.formats = inputs;
    if (*orientationOpt)
        save.options.page.orientation = orientation;
    // Made once the command line has been accepted, and declared in this scope because the request
    // points at its flag: it must live until `runSave` has returned.
    zbhost::InterruptWatch interrupts;
    // `saveOne` reads the flag before each page and starts no more once it is set; a batch is
    // handed the same pointer.
    save.options.stop = &interrupts.stop();
    return interrupts.exitStatus(zbhost::runSave(moduleFolder, save, std::cout, std::cerr));
}

} // namespace

int main(int argc, char** argv)
{
    // No exception ends zbhost unsaid: what a command did not turn into a message of its own
    // (no memory for the work it was setting up) is one here, and a failure.
    try {
        // The status comes straight from the command; the handlers below are reached only by
        // exceptions it did not catch.
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // bad_alloc is an std::exception as well, so its handler stands first; its own `what`
        // would tell the user little.
        std::cerr << "zbhost: there is not enough memory to go on\n";
    } catch (const std::exception& e) {
        std::cerr << "zbhost: " << e.what() << '\n';
    }
    // Both handlers end here, so an exception gives a failure status and not that of a misused
    // command line.
    return zbhost::kExitFailed;
}
