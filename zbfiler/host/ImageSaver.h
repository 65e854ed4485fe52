#pragma once
/// The road of one file: read a bi-level page (of any format of SaveOptions::formats), set its
/// attributes on a writer of the chosen module, open it on a FileStream, hand it the page as
/// Group 4 data (the file's own Group 4 data when it has suitable data, else coded by the
/// project's coder, g4::Encoder), close it, and put the output in place only if every step
/// succeeded.

#include "BilevelRule.h"
#include "ImageInput.h"
#include "ModuleLoader.h"
#include "ReplacingFile.h"
#include "TextFields.h"
#include "WriterAttributes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

/// Sees the rows that go into an output: those coded, or those the copied Group 4 data decodes
/// to, in the layout the output records. Called from the thread that saves.
class RowObserver {
public:
    virtual ~RowObserver() = default;
    /// Before the first row of an output (again, should the copy give way to coding anew).
    virtual void begin(std::uint32_t width, std::uint32_t height, unsigned orientation) = 0;
    /// The next row: (width + 7) / 8 bytes, MSB first, 1 for black, pad bits undefined.
    virtual void row(const std::uint8_t* row) = 0;
};

struct SaveOptions {
    PageOptions page;
    std::uint32_t pageNumber = 1;
    /// The page was asked for (--page, --all-pages): no warning names the pages left out.
    bool pageChosen = false;
    /// Percent, 1 to 99: a greyscale or colour pixel is black where its grey is under this part
    /// of white. Without it such images are refused.
    Threshold threshold;
    /// Decode and code again even when the page's Group 4 data could go through as it stands.
    bool reencode = false;
    /// Make non-square pixels square by repeating rows or columns (StretchedImage); a page
    /// whose resolutions differ by no whole multiple then fails.
    bool stretch = false;
    /// When set and true, the save stops at the next block of data with FileError "interrupted".
    const std::atomic<bool>* stop = nullptr;
    /// The header's text values given (--field), over the input's own; a value of NONE leaves
    /// the module's NONE, and so drops the input's.
    TextFields fields;
    /// The input's own text values are not carried over (a warning names them); `fields` are
    /// still written.
    bool discardTextFields = false;
    /// The output replaces the input (--in-place): it is not refused as the input file.
    bool inPlace = false;
    /// How a file at the output is replaced.
    ReplaceRules replace;
    /// When set, sees every row that goes into the output (save --digest, --verify).
    RowObserver* rows = nullptr;
    /// When 0 or more, a file that takes a copy of every byte written to the output at the
    /// offset it is written at: what a FIFO or a device got, for save --verify to read back.
    int copyTo = -1;
    /// The input formats read, told by their first bytes.
    InputFormats formats = hostFormats();
};

/// What the readers are asked, from the options of a save.
ReadOptions readOptions(const SaveOptions& options);

struct SaveResult {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t dpi = 0; // the density the header holds
    std::uint32_t orientation = 0;
    bool copied = false; // the input's own Group 4 data went to the writer, as the report says
    std::uint64_t bytes = 0; // the output's length
    std::vector<std::string> warnings;
};

/// True when `module` writes a format whose header has the text records (CALS): where
/// SaveOptions::fields and an input's own values can go.
bool writesTextFields(const Module& module);

/// Saves `input` as `output` through `module`. Throws FileError, whose message names the step
/// and the value, e.g. "the CALS1 module refused ImageWidth 1200000"; nothing is left at
/// `output` then, and a file that was there stays as it was. "-" as `input` reads the standard
/// input, as `output` writes the standard output (what went out before a failure is all the
/// reader gets).
SaveResult saveImage(const Module& module, const std::string& input, const std::string& output,
    const SaveOptions& options);

} // namespace host

namespace host {

/// As saveImage, but the output, complete, is left in its temporary in `pending` for the caller
/// to put in place (ReplacingFile::commit, or a CommitGroup): it has no name yet. `pending` is
/// null when the output is standard output, which has nothing to put in place.
SaveResult writeImage(const Module& module, const std::string& input, const std::string& output,
    const SaveOptions& options, std::unique_ptr<ReplacingFile>& pending);

/// As writeImage, of the page `image` is at (of the file `input`, which the output must not be;
/// options.pageNumber is not looked at): for the pages of one file read one after the other
/// (ImagePages).
SaveResult writeImage(const Module& module, ImageInput& image, const std::string& input,
    const std::string& output, const SaveOptions& options, std::unique_ptr<ReplacingFile>& pending);

} // namespace host
