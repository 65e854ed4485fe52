#include "ImageSaver.h"
#include "ShownPath.h"

#include "FileError.h"
#include "FileStream.h"
#include "G4Encoder.h"
#include "G4StreamDecoder.h"
#include "HeaderFieldStream.h"
#include "ImageInput.h"
#include "StretchedImage.h"
#include <zbfiler/calsformat/CalsFormat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

constexpr std::size_t kReadBlock = 256 * 1024; // bytes of rows read at a time

// A stream that takes everything and keeps nothing: writers on it show whether a header
// can be written, before any output file exists.
class DiscardingStream final : public ZbStream {
public:
    int open(int mode) override { return mode == 1 ? 1 : 0; }
    int write(const void*, int length) override
    {
        position_ += length;
        end_ = std::max(end_, position_);
        return length;
    }
    int seek(int offset, int origin) override
    {
        position_ = (origin == 0 ? 0 : origin == 1 ? position_ : end_) + offset;
        return position_;
    }
    void close() override { }

private:
    int position_ = 0;
    int end_ = 0;
};

// A stream that writes through to `inner` and puts a copy of each byte written at its offset
// into the file `copy` (pwrite), so that what went into a FIFO or a device can be read back.
class CopyingStream final : public ZbStream {
public:
    CopyingStream(ZbStream& inner, int copy)
        : inner_(inner)
        , copy_(copy)
    {
    }
    int isOpen() override { return inner_.isOpen(); }
    int canSeek() override { return inner_.canSeek(); }
    int length() override { return inner_.length(); }
    int open(int mode) override { return inner_.open(mode); }
    int flush() override { return inner_.flush(); }
    int write(const void* data, int length) override
    {
        const int n = inner_.write(data, length);
        if (n > 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            for (int done = 0; done < n;) {
                const ssize_t w = ::pwrite(copy_, bytes + done, std::size_t(n - done), at_ + done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    failed_ = true;
                    break;
                }
                done += static_cast<int>(w);
            }
            at_ += n;
        }
        return n;
    }
    int seek(int offset, int origin) override
    {
        const int at = inner_.seek(offset, origin);
        if (at >= 0)
            at_ = at;
        return at;
    }
    int tell() override { return inner_.tell(); }
    void close() override { inner_.close(); }
    /// True when a copy could not be written.
    bool failed() const { return failed_; }

private:
    ZbStream& inner_;
    int copy_;
    off_t at_ = 0;
    bool failed_ = false;
};

// Sets `attributes` on a writer on a discarding stream and has it write its header: the
// attribute refused, if setTag refuses one, else whether the header was written.
bool headerWritten(
    const Module& module, const std::vector<Attribute>& attributes, const Attribute** refused)
{
    DiscardingStream stream;
    const auto writer = module.createWriter(stream);
    if (!writer)
        throw FileError("the " + module.formatId() + " module made no writer");
    for (const auto& attribute : attributes) {
        if (writer->setTag(attribute.tag, &attribute.word) != 1) {
            *refused = &attribute;
            return false;
        }
    }
    return writer->open(1) == 1 && writer->write(0, nullptr, 0) == 1;
}

std::vector<Attribute> withOne(std::vector<Attribute> attributes, const std::vector<Tag>& tags)
{
    for (auto& attribute : attributes) {
        if (std::find(tags.begin(), tags.end(), attribute.tag) != tags.end())
            attribute.word = 1;
    }
    return attributes;
}

const Attribute& find(const std::vector<Attribute>& attributes, Tag t)
{
    return *std::find_if(
        attributes.begin(), attributes.end(), [t](const Attribute& a) { return a.tag == t; });
}

// Tries the header before the output exists, so that a page the module cannot write fails
// early and names what was refused: when the header comes out with the width, the height or
// both of them replaced by 1, those are what the module refused.
void probeHeader(const Module& module, const std::vector<Attribute>& attributes)
{
    const std::string who = "the " + module.formatId() + " module";
    const Attribute* refused = nullptr;
    if (headerWritten(module, attributes, &refused))
        return;
    if (refused != nullptr)
        throw FileError(who + " refused " + describe(*refused));
    const std::vector<std::vector<Tag>> suspects
        = { { tag::ImageWidth }, { tag::ImageLength }, { tag::ImageWidth, tag::ImageLength } };
    for (const auto& tags : suspects) {
        if (headerWritten(module, withOne(attributes, tags), &refused)) {
            std::string what = describe(find(attributes, tags[0]));
            if (tags.size() > 1)
                what += " and " + describe(find(attributes, tags[1]));
            throw FileError(who + " refused " + what);
        }
    }
    throw FileError(who + " refused to write a header for "
        + describe(find(attributes, tag::ImageWidth)) + ", "
        + describe(find(attributes, tag::ImageLength)));
}

// The values in the header's order, each after its keyword.
std::string quotedFields(const TextFields& fields)
{
    std::string text;
    for (const auto& record : calsformat::kKeywordRecords) {
        if (const auto field = fields.find(record.keyword); field != fields.end())
            text += (text.empty() ? "" : ", ") + field->first + " \"" + shownPath(field->second)
                + "\"";
    }
    return text;
}

// The text values the output's header gets: the input's own, carried over unless discarded,
// then those given, which replace them (NONE leaves the module's). A value of the input's that
// cannot stand in its record as it is fails the file, naming the field and the ways out.
TextFields fieldsToWrite(
    const Module& module, const ImageInput& image, const SaveOptions& options, SaveResult& result)
{
    const TextFields own = image.textFields();
    TextFields fields;
    if (!own.empty() && options.discardTextFields) {
        result.warnings.push_back(
            "its text is not kept (--discard-text-fields): " + quotedFields(own));
    } else if (!own.empty() && !writesTextFields(module)) {
        result.warnings.push_back("its text is not kept: the " + module.formatId()
            + " module has no place for it: " + quotedFields(own));
    } else {
        for (const auto& [keyword, value] : own) {
            if (options.fields.contains(keyword))
                continue;
            if (const auto problem = textFieldProblem(keyword, value))
                throw FileError("its " + keyword + " \"" + shownPath(value) + "\" " + *problem
                    + ", so it cannot be carried over as it stands: --field " + keyword
                    + "=VALUE replaces it, --discard-text-fields drops the file's text");
            fields.emplace(keyword, value);
        }
    }
    for (const auto& [keyword, value] : options.fields) {
        if (value != calsformat::kNone)
            fields.insert_or_assign(keyword, value);
    }
    return fields;
}

void checkOutput(const std::string& input, const std::string& output, bool inPlace)
{
    struct stat in {
    }, out {};
    if (output == kStandardStream || ::stat(output.c_str(), &out) != 0)
        return;
    if (S_ISDIR(out.st_mode))
        throw FileError("cannot save as " + shownPath(output) + ": it is a folder");
    if (!inPlace && ::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev
        && in.st_ino == out.st_ino)
        throw FileError("cannot save as " + shownPath(output) + ": that is the input file");
}

// What the file states of its resolution and orientation that the output does not keep, for
// `page` as the file has it (before any stretch), when `result.dpi` is written.
void collectWarnings(
    const PageInfo& page, const SaveOptions& options, bool stretched, SaveResult& result)
{
    if (const auto& r = page.resolution) {
        const bool usable = std::isfinite(r->x) && r->x > 0 && std::isfinite(r->y) && r->y > 0;
        const std::string written = std::to_string(result.dpi) + " dpi is written";
        if (options.page.dpi) {
            // --dpi decides the density, whatever the file states.
        } else if (!usable) {
            result.warnings.push_back("its resolution cannot be used; "
                + std::to_string(calsformat::kDefaultDensity) + " dpi is recorded");
        } else if (r->unitless && unitlessAsDpi(*r)) {
            result.warnings.push_back("its resolution of " + resolutionText(*r)
                + " is taken as dots per inch; " + written);
        } else if (r->unitless) {
            result.warnings.push_back("its resolution of " + resolutionText(*r) + " is not within "
                + std::to_string(kMinUnitlessDpi) + " to " + std::to_string(calsformat::kMaxDensity)
                + " dots per inch, so is taken as an aspect ratio; " + written);
        }
        // One density is written: pixels of two go out of proportion, --dpi or not.
        if (usable && r->x != r->y && !stretched) {
            const auto stretch = stretchFor(page);
            const auto percent = static_cast<long>(std::lround(100.0 * r->y / r->x));
            std::string warning = "its horizontal and vertical resolutions differ ("
                + resolutionText(*r) + ") and one density is written, so the page comes out at "
                + std::to_string(percent) + " % of its height";
            if (stretch)
                warning += "; --stretch repeats each "
                    + std::string(stretch->columns ? "column" : "row") + " "
                    + std::to_string(stretch->factor) + " times to make its pixels square";
            result.warnings.push_back(warning);
        }
    }
    if (!options.page.orientation && page.tiffOrientation
        && !orientationFromTiff(*page.tiffOrientation))
        result.warnings.push_back("its Orientation " + std::to_string(*page.tiffOrientation)
            + " is not one of 1 to 8; the usual orientation is recorded");
}

// The page's Group 4 stream holds more rows than the page: its first rows are saved, as
// readers of the file show it.
std::string rowsBeyondWarning(const ImageInput& image)
{
    const auto names = image.g4Names();
    const std::string rows = std::to_string(image.info().height);
    return names.stream + " holds more than the " + rows + " rows of " + names.heightField
        + "; the first " + rows + " are coded anew, " + names.shownAs;
}

// How the page's data goes to the writer.
enum class Coding { CopyG4, Encode };

// Writes `image` to `output` through a writer of `module` with `attributes`, and leaves the
// output complete in its temporary in `pending`, not yet in place (null for standard output),
// its length and the replacement's warnings in `result`. With CopyG4 the page's own Group 4
// stream goes through, decoded on the way: false when it holds more rows than the page (the
// temporary is removed then); any other fault throws FileError, as every failure does.
bool writeOutput(const Module& module, const std::vector<Attribute>& attributes, ImageInput& image,
    const std::string& output, const SaveOptions& options, const TextFields& fields, Coding coding,
    SaveResult& result, std::unique_ptr<ReplacingFile>& pending)
{
    const PageInfo& page = image.info();
    const std::string who = "the " + module.formatId() + " module";
    FileStream stream(output, options.stop, options.replace);
    // With --verify into a FIFO or a device, a copy of what goes to the output.
    std::optional<CopyingStream> copying;
    if (options.copyTo >= 0)
        copying.emplace(stream, options.copyTo);
    ZbStream& out = copying ? static_cast<ZbStream&>(*copying) : stream;
    // The text records are filled between the module and the output, before any byte leaves.
    HeaderFieldStream filled(out, fields);
    ZbStream& into = fields.empty() ? out : filled;
    auto writer = module.createWriter(into); // borrows the streams: destroyed before them
    if (!writer)
        throw FileError(who + " made no writer");
    for (const auto& attribute : attributes) {
        if (writer->setTag(attribute.tag, &attribute.word) != 1)
            throw FileError(who + " refused " + describe(attribute));
    }
    // A 0 from the module is the stream's own failure when it was behind it.
    if (writer->open(1) != 1) {
        stream.throwIfFailed();
        throw FileError(who + " refused to open " + shownPath(output));
    }
    // A write of no data puts the header out before any pixel is read.
    if (writer->write(0, nullptr, 0) != 1) {
        stream.throwIfFailed();
        throw FileError(who + " refused to write the header");
    }

    std::uint64_t written = 0;
    const auto send = [&](const std::uint8_t* data, std::size_t length) {
        if (writer->write(0, data, static_cast<std::uint32_t>(length)) != 1)
            return false;
        written += length;
        return true;
    };
    const auto checkStop = [&] {
        if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed))
            throw FileError("interrupted");
    };
    // Throws the stream's failure, if it was behind the refusal, else gives the module's.
    const auto refusedData = [&] {
        stream.throwIfFailed();
        return FileError(who + " refused the image data at byte " + std::to_string(written));
    };

    if (options.rows != nullptr)
        options.rows->begin(page.width, page.height, result.orientation);
    if (coding == Coding::CopyG4) {
        // Only data that decodes to exactly the page goes out as it stands. Copy and check are
        // one pass: each piece the check pulls goes to the writer as it passes, and the rest of
        // the data after the last row (fill, or data the check had no need of) follows it.
        const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBlock);
        const auto pass = [&]() -> std::span<const std::uint8_t> {
            const std::size_t n = image.readG4(piece.get(), kReadBlock);
            checkStop();
            if (n != 0 && !send(piece.get(), n))
                throw refusedData();
            return { piece.get(), n };
        };
        G4StreamDecoder::RowSink seen;
        if (options.rows != nullptr)
            seen = [&options](std::span<const std::uint8_t> row) {
                options.rows->row(row.data());
                return true;
            };
        G4StreamDecoder check(page.width, page.height, pass, seen);
        // Damaged data, the check's finding, is the save's failure.
        const auto verdict = check.run();
        if (verdict.state == G4StreamDecoder::State::MoreRows)
            return false;
        if (verdict.state != G4StreamDecoder::State::Complete) {
            const auto names = image.g4Names();
            throw FileError(names.stream + " does not hold the " + std::to_string(page.height)
                + " rows of " + std::to_string(page.width) + " pels that " + names.sizeFields + ": "
                + std::to_string(check.rowsDecoded())
                + (check.rowsDecoded() == 1 ? " row decodes" : " rows decode") + ", then "
                + verdict.fault);
        }
        while (!pass().empty()) { }
    } else {
        const std::size_t rowBytes = image.rowBytes();
        const auto blockRows = static_cast<std::uint32_t>(std::clamp<std::size_t>(
            kReadBlock / std::max<std::size_t>(rowBytes, 1), 1, page.height));
        // Filled by each read before it is used: not cleared first.
        const auto rows = std::make_unique_for_overwrite<std::uint8_t[]>(rowBytes * blockRows);
        G4Encoder encoder(page.width, page.height, send);
        for (std::uint32_t y = 0; y < page.height; y += blockRows) {
            const std::uint32_t count = std::min(blockRows, page.height - y);
            image.readRows(rows.get(), count);
            checkStop();
            if (options.rows != nullptr)
                for (std::uint32_t k = 0; k < count; ++k)
                    options.rows->row(rows.get() + k * rowBytes);
            if (!encoder.writeRows(rows.get(), count))
                throw refusedData();
        }
        if (!encoder.finish())
            throw refusedData();
    }

    writer->close();
    writer.reset();
    if (copying && copying->failed())
        throw FileError("cannot keep a copy of the output to verify it: " + systemMessage(errno));
    pending = stream.release();
    result.bytes = static_cast<std::uint64_t>(stream.size());
    if (pending) {
        for (const auto& warning : pending->warnings())
            result.warnings.push_back(warning);
    }
    return true;
}

} // namespace

// A CALS module is known by its extensions, one of them a CALS file's.
bool writesTextFields(const Module& module)
{
    return std::any_of(calsformat::kExtensions.begin(), calsformat::kExtensions.end(),
        [&](std::string_view extension) { return module.hasExtension(extension); });
}

ReadOptions readOptions(const SaveOptions& options)
{
    ReadOptions read;
    read.threshold = options.threshold;
    read.dpi = options.page.dpi;
    return read;
}

SaveResult writeImage(const Module& module, const std::string& input, const std::string& output,
    const SaveOptions& options, std::unique_ptr<ReplacingFile>& pending)
{
    const auto image = openImage(input, options.pageNumber, readOptions(options), options.formats);
    return writeImage(module, *image, input, output, options, pending);
}

SaveResult writeImage(const Module& module, ImageInput& source, const std::string& input,
    const std::string& output, const SaveOptions& options, std::unique_ptr<ReplacingFile>& pending)
{
    const PageInfo stated = source.info();
    if (stated.width == 0 || stated.height == 0)
        throw FileError("has no pixels (" + std::to_string(stated.width) + " x "
            + std::to_string(stated.height) + ")");
    std::optional<StretchedImage> stretchedImage;
    if (options.stretch) {
        const auto stretch = stretchFor(stated);
        if (!stretch)
            throw FileError("has a resolution of " + resolutionText(*stated.resolution)
                + ", which --stretch cannot make square: the higher is not within "
                + std::to_string(std::lround(kStretchTolerance * 100))
                + " % of a whole multiple (2 or more) of the lower");
        if (stretch->factor > 1)
            stretchedImage.emplace(source, *stretch);
    }
    const bool stretched = stretchedImage.has_value();
    ImageInput& image = stretched ? *stretchedImage : source;
    const PageInfo& page = image.info();
    checkOutput(input, output, options.inPlace);

    SaveResult result;
    result.width = page.width;
    result.height = page.height;
    result.warnings = image.warnings();
    std::string densityNote;
    result.dpi = densityWritten(page, options.page, &densityNote);
    collectWarnings(stated, options, stretched, result);
    if (!densityNote.empty())
        result.warnings.push_back(densityNote);
    const auto attributes = writerAttributes(page, options.page);
    result.orientation = find(attributes, tag::Orientation).word;
    probeHeader(module, attributes);
    const TextFields fields = fieldsToWrite(module, source, options, result);

    // A copy found to hold more rows than the page is coded anew, which a FIFO or a device
    // cannot take once the copy went into it: into those the page is coded anew at once.
    struct stat st { };
    const bool inPlace = ::stat(output.c_str(), &st) == 0
        && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
    const bool copyTried = image.hasG4Data() && !options.reencode && !inPlace;
    result.copied = copyTried;
    if (copyTried) {
        if (!writeOutput(module, attributes, image, output, options, fields, Coding::CopyG4, result,
                pending)) {
            // The stream goes on past the page: readers of the file show its first rows, and so
            // does the output, coded anew from the page's rows. Reading the stream as it stands
            // left the reader's decoding untouched.
            result.copied = false;
            result.warnings.push_back(rowsBeyondWarning(image));
        }
    }
    if (!result.copied) {
        writeOutput(
            module, attributes, image, output, options, fields, Coding::Encode, result, pending);
        // A reader that decodes the stream itself finds the rows beyond only at the end.
        if (!copyTried && image.rowsBeyondPage())
            result.warnings.push_back(rowsBeyondWarning(image));
    }
    if (!options.pageChosen) {
        if (const std::uint32_t pages = source.pageCount(); pages > 1)
            result.warnings.push_back("has " + std::to_string(pages)
                + " pages: only page 1 is saved, " + std::to_string(pages - 1)
                + " left out (--page N or --all-pages saves them)");
    }
    return result;
}

SaveResult saveImage(const Module& module, const std::string& input, const std::string& output,
    const SaveOptions& options)
{
    std::unique_ptr<ReplacingFile> pending;
    auto result = writeImage(module, input, output, options, pending);
    try {
        if (pending)
            pending->commit();
    } catch (const FileError& e) {
        throw FileError("cannot save " + shownPath(output) + ": " + e.what(), e.errorNumber());
    }
    return result;
}

} // namespace host
