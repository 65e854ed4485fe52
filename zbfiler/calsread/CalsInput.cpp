// CALS files as an input of save.

#include "CalsInput.h"

#include "TiffStripWriter.h"
#include "host/FileError.h"
#include "host/G4StreamDecoder.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace calsread {

namespace {

constexpr std::string_view kFirstKeyword = "srcdocid:";
constexpr std::size_t kReadPiece = 256 * 1024;

bool startsLikeCals(host::InputFile& file)
{
    char start[kFirstKeyword.size()];
    if (file.peek(start, sizeof start) != sizeof start)
        return false;
    for (std::size_t i = 0; i < sizeof start; ++i) {
        const char c
            = start[i] >= 'A' && start[i] <= 'Z' ? static_cast<char>(start[i] + 32) : start[i];
        if (c != kFirstKeyword[i])
            return false;
    }
    return true;
}

std::string quotedFields(const std::vector<TextField>& fields)
{
    std::string text;
    for (const auto& field : fields)
        text
            += (text.empty() ? "" : ", ") + std::string(field.keyword) + " \"" + field.value + "\"";
    return text;
}

} // namespace

std::unique_ptr<host::ImageInput> CalsInput::open(
    std::unique_ptr<host::InputFile>& file, std::uint32_t page, const CalsInputOptions& options)
{
    if (!startsLikeCals(*file))
        return nullptr;
    return std::make_unique<CalsInput>(std::move(file), page, options);
}

CalsInput::CalsInput(
    std::unique_ptr<host::InputFile> file, std::uint32_t page, const CalsInputOptions& options)
    : file_(std::move(file))
{
    if (page != 1)
        throw host::FileError("is a CALS file of 1 page, not a page " + std::to_string(page));
    std::uint8_t bytes[kHeaderSize];
    const std::size_t got = file_->read(bytes, kHeaderSize);
    if (got < kHeaderSize)
        throw host::FileError("is not a valid CALS file: " + std::to_string(got)
            + " bytes, less than the " + std::to_string(kHeaderSize) + "-byte header");
    HeaderReading reading
        = readHeader(std::span<const std::uint8_t, kHeaderSize>(bytes), Reading::Lenient);
    if (!reading.error.empty())
        throw host::FileError("is not a valid CALS file: " + reading.error);
    header_ = std::move(reading.header);
    warnings_ = std::move(reading.warnings);
    checkTextFields(options);

    info_.width = header_.width;
    info_.height = header_.height;
    info_.tiffOrientation = tiffOrientation(header_.orientation);
    const auto density = static_cast<float>(header_.density);
    if (header_.density != 0)
        info_.resolution = host::Resolution { density, density, false };
    else if (options.dpi)
        warnings_.push_back(std::to_string(*options.dpi) + " dpi (--dpi) is recorded");
    else
        warnings_.push_back("200 dpi, the default, is recorded");
    usable_ = host::G4StreamDecoder::maxCodedBytes(header_.width, header_.height);
    checkLength();
}

void CalsInput::checkTextFields(const CalsInputOptions& options)
{
    std::vector<TextField> held;
    for (const auto& field : header_.textFields) {
        if (!isNone(field.value))
            held.push_back(field);
    }
    if (held.empty())
        return;
    if (!options.discardTextFields)
        throw host::FileError("holds text that the saved file would not keep, which has NONE "
                              "there: "
            + quotedFields(held) + "; add --discard-text-fields to save it without them");
    warnings_.push_back("its text is not kept (--discard-text-fields): " + quotedFields(held));
}

// What the file's length says, as check says it; a stream's length is not known before it is
// read, and only its first byte is looked for.
void CalsInput::checkLength()
{
    if (!file_->seekable() || file_->size() == 0) {
        if (file_->peek() < 0)
            throw host::FileError("is not a valid CALS file: no image data after the header");
        return;
    }
    const std::uint64_t length = std::max<std::uint64_t>(file_->size(), kHeaderSize);
    if (length == kHeaderSize)
        throw host::FileError("is not a valid CALS file: no image data after the header");
    if (length % kRecordSize != 0)
        warnings_.push_back(std::to_string(length)
            + " bytes is no whole number of 128-byte records: the writer did not pad the data");
    if (length - kHeaderSize > usable_)
        warnings_.push_back(std::to_string(length - kHeaderSize)
            + " data bytes is far more than the G4 data of the image can take; only the first "
            + std::to_string(usable_) + " are copied");
}

std::size_t CalsInput::readG4(std::uint8_t* data, std::size_t length)
{
    if (!decoded_.empty())
        throw host::FileError("its Group 4 data was decoded already");
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, usable_ - g4Done_));
    const std::size_t got = want == 0 ? 0 : file_->read(data, want);
    g4Done_ += got;
    return got;
}

void CalsInput::decodeWhole()
{
    const std::uint64_t bytes = rowBytes() * std::uint64_t { header_.height };
    if (bytes > kMaxDecodedBytes)
        throw host::FileError("is a CALS page of " + std::to_string(bytes >> 20)
            + " MiB decoded, more than the " + std::to_string(kMaxDecodedBytes >> 20)
            + " MiB this host decodes whole to code it anew; save it without --reencode");
    decoded_.reserve(static_cast<std::size_t>(bytes));
    const std::size_t rowSize = rowBytes();
    // The decoder pulls the data from the file a piece at a time, no further than it may use.
    const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kReadPiece);
    std::uint64_t read = 0;
    host::G4StreamDecoder decoder(
        header_.width, header_.height,
        [&]() -> std::span<const std::uint8_t> {
            const auto want
                = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, usable_ - read));
            const std::size_t got = want == 0 ? 0 : file_->read(piece.get(), want);
            read += got;
            return { piece.get(), got };
        },
        [&](auto row) {
            decoded_.insert(decoded_.end(), row.begin(), row.begin() + rowSize);
            return true;
        });
    if (!decoder.run())
        throw host::FileError("has Group 4 data that does not decode to the "
            + std::to_string(header_.height) + " rows that rpelcnt states: "
            + (decoder.error().empty() ? "it holds more" : decoder.error()));
}

void CalsInput::readRows(std::uint8_t* rows, std::uint32_t count)
{
    if (g4Done_ != 0)
        throw host::FileError("has Group 4 data that holds more rows than the "
            + std::to_string(header_.height) + " that rpelcnt states");
    if (decoded_.empty())
        decodeWhole();
    if (count > header_.height - rowsRead_)
        throw host::FileError("asked for rows past the end of the image");
    const std::size_t size = rowBytes() * count;
    std::memcpy(rows, decoded_.data() + rowBytes() * rowsRead_, size);
    rowsRead_ += count;
}

} // namespace calsread
