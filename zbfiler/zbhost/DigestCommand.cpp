// zbhost digest: the SHA-256 of each image as it looks, the same whatever format holds it.

#include "Commands.h"
#include "InputFormats.h"

#include "BatchInputs.h"
#include "JsonLine.h"
#include "Progress.h"
#include "ReadingBatch.h"
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/ImageInput.h>
#include <zbfiler/host/InputFile.h>
#include <zbfiler/host/ShownPath.h>
#include <zbfiler/pixels/PageDigest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace zbhost {

namespace {

// The descriptors a worker holds at once: its input, and a spooled standard input's copy.
const ReadingCommand kDigest { "digest", "image files or folders", kImageInputs, 3 };

// One result on its way from reading to printing: either digest is filled or error is, and an
// empty error is what the printing loop takes for success.
struct PageLine {
    std::uint32_t page = 0; // 0 for an input read as one image
    pixels::PageDigestResult digest;
    std::string error; // set when the page could not be read
};

// The line of a page, or of a whole input, that could not be read.
PageLine unread(std::uint32_t page, std::string error)
{
    PageLine line;
    line.page = page;
    line.error = std::move(error);
    return line;
}

std::string failureText(const std::exception& e)
{
    // The what() of a bad_alloc tells a user nothing, so running out of memory gets a sentence of
    // its own.
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return "there is not enough memory to read it";
    return e.what();
}

// A fault while the page is read ends up in the line and does not leave this function, so one bad
// page does not stop the loop over the pages after it.
PageLine digestOf(host::ImageInput& page, std::uint32_t number)
{
    PageLine line;
    line.page = number;
    try {
        line.digest = pixels::digestPage(page, pixels::orientationCode(page.info()));
    } catch (const std::exception& e) {
        line.error = failureText(e);
    }
    return line;
}

// The lines of one input: its page, or with --all-pages each of its pages.
std::vector<PageLine> digestInput(const std::string& path, const DigestCommand& command)
{
    std::vector<PageLine> lines;
    try {
        if (!command.allPages) {
            const host::ReadOptions options { command.threshold, {} };
            const auto image = host::openImage(path, command.page, options, inputFormats());
            // The number is 0 even when command.page picked a later page: the input counts as one
            // image, and its line then names no page.
            lines.push_back(digestOf(*image, 0));
            return lines;
        }
        host::ImagePages pages(path, host::ReadOptions { command.threshold, {} }, inputFormats());
        for (;;) {
            try {
                if (!pages.next())
                    break;
            } catch (const std::exception& e) {
                // A page that cannot be read is named; the pages after it are read on.
                lines.push_back(unread(pages.number(), failureText(e)));
                continue;
            }
            lines.push_back(digestOf(pages.page(), pages.number()));
        }
        // A file that opens but yields no page would otherwise print nothing and pass as a
        // success.
        if (lines.empty())
            lines.push_back(unread(0, "has no page"));
    } catch (const std::exception& e) {
        // Reached when the input cannot be opened at all; page 0 makes the message name the file
        // alone.
        lines.push_back(unread(0, failureText(e)));
    }
    return lines;
}

std::string label(const std::string& path, std::uint32_t page)
{
    const std::string shown = host::shownPath(path);
    // Page 3 of a.tif reads "a.tif, page 3"; page 0 gives just "a.tif".
    return page == 0 ? shown : shown + ", page " + std::to_string(page);
}

std::string digestJsonLine(const std::string& path, std::uint32_t page,
    const pixels::PageDigestResult& digest, const std::string& error)
{
    JsonLine line;
    // JSON gets the path as it was given, not the shownPath form that the text lines use.
    line.string("file", path);
    if (page != 0)
        line.number("page", std::uint64_t { page });
    // A failed page has a null digest and a message in place of width and height, so a reader of
    // the rows can tell the two kinds apart by pixels_sha256.
    if (!error.empty())
        return line.null("pixels_sha256").string("message", error).text();
    return line.number("width", std::uint64_t { digest.width })
        .number("height", std::uint64_t { digest.height })
        .string("pixels_sha256", digest.sha256)
        .text();
}

} // namespace

int runDigest(const DigestCommand& command, std::ostream& out, std::ostream& err)
{
    const ReadingBatch reading = openReading(command, kDigest, err);
    if (!reading.inputs)
        return reading.status;
    BatchInputs& inputs = *reading.inputs;

    // Taking an input and printing its lines have separate locks, so a worker that prints does not
    // keep others from fetching work; the digests themselves are made under neither.
    std::mutex taking, printing;
    std::atomic<bool> failed { false };
    Progress progress(inputs.total(), err);
    const auto work = [&] {
        for (;;) {
            std::optional<BatchInput> input;
            {
                std::lock_guard lock(taking);
                input = inputs.next();
            }
            if (!input)
                return;
            if (!input->ignored.empty())
                continue; // no image: a digest says nothing of it
            std::vector<PageLine> lines;
            if (!input->failure.empty())
                lines.push_back(unread(0, input->failure));
            else
                lines = digestInput(input->path, command);
            std::string outText, errText;
            bool ok = true;
            for (const PageLine& line : lines) {
                std::string message = line.error;
                // The hint is added only to a line that failed, as "message; hint", and so reaches
                // both the JSON row and the text message.
                if (!message.empty() && !input->hint.empty())
                    message += "; " + input->hint;
                ok = ok && message.empty();
                if (command.json)
                    outText += digestJsonLine(input->path, line.page, line.digest, message) + "\n";
                // With json a failed page is told twice, as a row on out and as a message on err;
                // without it, only on err.
                if (!message.empty())
                    errText += "zbhost: " + label(input->path, line.page) + ": " + message + "\n";
                else if (!command.json)
                    outText += line.digest.sha256 + "  " + host::shownPath(input->path)
                        + (line.page == 0 ? "" : " page " + std::to_string(line.page)) + "\n";
            }
            if (!ok)
                failed = true;
            {
                std::lock_guard lock(printing);
                // The lines of one input go out under one lock, so those of another cannot fall
                // between them. Each message ends in a line end, and the last is taken off before
                // the text goes to progress.
                if (!errText.empty()) {
                    errText.pop_back();
                    progress.message(errText);
                }
                out << outText << std::flush;
            }
            progress.done(ok ? Progress::Outcome::Done : Progress::Outcome::Failed);
        }
    };
    // The work refers to the locks, the flag and the progress of this function, so the workers
    // must have ended before the flag is read below.
    runWorkers(reading.workers, inputs.total(), work);
    progress.end();
    // A fault in the list fails the run even when each input taken from it was digested.
    if (!inputs.listError().empty()) {
        err << "zbhost: " << inputs.listError() << '\n';
        return kExitFailed;
    }
    return failed ? kExitFailed : kExitOk;
}

} // namespace zbhost
