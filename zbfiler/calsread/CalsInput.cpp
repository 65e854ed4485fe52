// CALS files as an input of save.

#include "CalsInput.h"

#include "TiffStripWriter.h"
#include "host/FileError.h"

#include <algorithm>
#include <cstring>

namespace calsread {

namespace {

constexpr std::string_view kFirstKeyword = "srcdocid:";
constexpr std::uint8_t kFill = ' '; // what writers pad the last record with
constexpr std::size_t kReadPiece = 1 << 16;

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
    bytes_.resize(kHeaderSize);
    const std::size_t got = file_->read(bytes_.data(), kHeaderSize);
    if (got < kHeaderSize)
        throw host::FileError("is not a valid CALS file: " + std::to_string(got)
            + " bytes, less than the " + std::to_string(kHeaderSize) + "-byte header");
    HeaderReading reading = readHeader(std::span(bytes_).first<kHeaderSize>(), Reading::Lenient);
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
    readData();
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

void CalsInput::readData()
{
    // Only what a decoder can use is read; the rest is only counted.
    const std::uint64_t usable = G4RowDecoder::maxCodedBytes(header_.width, header_.height);
    std::uint64_t length = kHeaderSize;
    for (;;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(kReadPiece, kHeaderSize + usable - bytes_.size()));
        if (want == 0)
            break;
        const std::size_t at = bytes_.size();
        bytes_.resize(at + want);
        const std::size_t got = file_->read(bytes_.data() + at, want);
        bytes_.resize(at + got);
        length += got;
        if (got < want)
            break;
    }
    if (bytes_.size() == kHeaderSize + usable) {
        std::uint8_t rest[kReadPiece];
        while (const std::size_t got = file_->read(rest, sizeof rest))
            length += got;
    }
    const std::uint64_t coded = bytes_.size() - kHeaderSize;
    if (coded == 0)
        throw host::FileError("is not a valid CALS file: no image data after the header");
    if (length % kRecordSize != 0)
        warnings_.push_back(std::to_string(length)
            + " bytes is no whole number of 128-byte records: the writer did not pad the data");
    if (length - kHeaderSize > coded)
        warnings_.push_back(std::to_string(length - kHeaderSize)
            + " data bytes is far more than the G4 data of the image can take; only the first "
            + std::to_string(coded) + " are read");

    // The record fill is not copied when the data decodes without it: the module pads anew.
    std::uint64_t trimmed = coded;
    while (trimmed > 0 && bytes_[kHeaderSize + trimmed - 1] == kFill)
        --trimmed;
    if (trimmed != coded && trimmed != 0 && decodeError(trimmed).empty()) {
        g4Length_ = trimmed;
        return;
    }
    if (auto error = decodeError(coded); !error.empty())
        throw host::FileError("has Group 4 data that does not decode: " + error);
    g4Length_ = coded;
}

std::string CalsInput::decodeError(std::uint64_t codedBytes)
{
    G4RowDecoder decoder;
    if (!decoder.open(bytes_, header_.width, header_.height, codedBytes))
        return decoder.error();
    const auto row = std::make_unique_for_overwrite<std::uint8_t[]>(decoder.rowBytes());
    for (std::uint32_t y = 0; y < header_.height; ++y) {
        if (!decoder.readRow(row.get()))
            return decoder.error();
    }
    return decoder.endsHere() ? std::string() : decoder.error();
}

std::size_t CalsInput::readG4(std::uint8_t* data, std::size_t length)
{
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, g4Length_ - g4Done_));
    std::memcpy(data, bytes_.data() + kHeaderSize + g4Done_, n);
    g4Done_ += n;
    return n;
}

void CalsInput::readRows(std::uint8_t* rows, std::uint32_t count)
{
    if (!rows_) {
        rows_ = std::make_unique<G4RowDecoder>();
        if (!rows_->open(bytes_, header_.width, header_.height, g4Length_))
            throw host::FileError("has Group 4 data that does not decode: " + rows_->error());
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!rows_->readRow(rows + i * rowBytes()))
            throw host::FileError("has Group 4 data that does not decode: " + rows_->error());
    }
}

} // namespace calsread
