// CALS files as an input of save.

#include "CalsInput.h"

#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/TemporaryFile.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <unistd.h>

namespace calsread {

namespace {

// Serves CALS files to save as one-page images. The constructor takes the header and judges the
// length; after that the Group 4 data leaves either raw through readG4 or decoded through
// readRows. Both pull through readData, each with its own offset, so readRows can begin again at
// the first data byte after readG4 has run. A seekable file is simply read at that offset, while a
// stream is copied to a scratch file as it is consumed, and the part already consumed is served
// from there.
constexpr std::size_t kReadPiece = 256 * 1024;

// Peeking leaves the bytes in place, so the constructor can still read the header from its first
// byte. A file shorter than the probe is no match.
bool startsLikeHeader(host::InputFile& file)
{
    char start[calsformat::kHeaderStartBytes];
    return file.peek(start, sizeof start) == sizeof start
        && calsformat::startsLikeHeader(std::string_view(start, sizeof start));
}

std::unique_ptr<host::ImageInput> openCals(
    std::unique_ptr<host::InputFile> file, std::uint32_t page, const host::ReadOptions& options)
{
    return std::make_unique<CalsInput>(
        std::move(file), page, CalsInputOptions { .dpi = options.dpi });
}

} // namespace

const host::InputFormat kCalsFormat {
    .names = "CALS",
    .kinds = "CALS",
    .headBytes = calsformat::kHeaderStartBytes,
    .recognises = calsformat::startsLikeHeader,
    .extensions = calsformat::kExtensions,
    .onePage = true,
    .open = openCals,
    .notAnInput = nullptr,
};

std::unique_ptr<host::ImageInput> CalsInput::open(
    std::unique_ptr<host::InputFile>& file, std::uint32_t page, const CalsInputOptions& options)
{
    if (!startsLikeHeader(*file))
        return nullptr;
    // From here the caller's pointer is empty, even when the constructor throws.
    return std::make_unique<CalsInput>(std::move(file), page, options);
}

CalsInput::CalsInput(
    std::unique_ptr<host::InputFile> file, std::uint32_t page, const CalsInputOptions& options)
    : file_(std::move(file))
{
    if (page != 1)
        throw host::FileError("is a CALS file of 1 page, not a page " + std::to_string(page));
    std::uint8_t bytes[kHeaderSize];
    // This leaves the read position at the first data byte, which checkLength's peek and a
    // stream's first readData count on.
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

    info_.width = header_.width;
    info_.height = header_.height;
    info_.tiffOrientation = calsformat::tiffOrientation(header_.orientation);
    const auto density = static_cast<float>(header_.density);
    // With no density in the header, info_.resolution stays unset and only a warning tells which
    // value is recorded.
    if (header_.density != 0)
        info_.resolution = host::Resolution { density, density, false };
    else if (options.dpi)
        warnings_.push_back(std::to_string(*options.dpi) + " dpi (--dpi) is recorded");
    else
        warnings_.push_back("200 dpi, the default, is recorded");
    // Must be set before checkLength, which compares the data length with it.
    usable_ = host::G4StreamDecoder::maxCodedBytes(header_.width, header_.height);
    checkLength();
}

host::TextFields CalsInput::textFields() const
{
    host::TextFields fields;
    for (const auto& field : header_.textFields) {
        if (!isNone(field.value))
            fields.emplace(field.keyword, field.value);
    }
    return fields;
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
    // The header was already read in full, so a smaller reported size is raised to it; the
    // subtractions below then cannot wrap.
    const std::uint64_t length = std::max<std::uint64_t>(file_->size(), kHeaderSize);
    if (length == kHeaderSize)
        throw host::FileError("is not a valid CALS file: no image data after the header");
    // For example, 2048 header bytes and 300 of data make 2348, which leaves 44 over 18 records: a
    // warning, not an error.
    if (length % kRecordSize != 0)
        warnings_.push_back(std::to_string(length)
            + " bytes is no whole number of 128-byte records: the writer did not pad the data");
    if (length - kHeaderSize > usable_)
        warnings_.push_back(std::to_string(length - kHeaderSize)
            + " data bytes is far more than the G4 data of the image can take; only the first "
            + std::to_string(usable_) + " are copied");
}

CalsInput::~CalsInput()
{
    if (scratch_ >= 0)
        ::close(scratch_);
}

void CalsInput::keepStreamed(const std::uint8_t* data, std::size_t length)
{
    // The scratch file is made only at the first piece, since one begun later would lack the start
    // of the data. After a failure scratchError_ is set, so no second try is made.
    if (scratch_ < 0 && scratchError_.empty() && streamed_ == 0) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        try {
            host::TemporaryFile temporary(folder, ".zbhost-stdin-XXXXXX");
            scratch_ = temporary.detach();
        } catch (const host::FileError& e) {
            // Needed only should the data be read again: said then.
            scratchError_
                = "no temporary file could be made in " + folder + " to keep it: " + e.what();
        }
    }
    // A failed write does not throw: the caller still gets its piece, and the loss matters only if
    // the data is read again.
    while (scratch_ >= 0 && length > 0) {
        const ssize_t n = ::write(scratch_, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The message is built before close, which may change errno.
            scratchError_ = "it could not be kept in a temporary file: "
                + std::string(std::strerror(n < 0 ? errno : EIO));
            ::close(scratch_);
            scratch_ = -1;
            break;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

std::size_t CalsInput::readData(std::uint64_t offset, std::uint8_t* data, std::size_t length)
{
    // The inner min keeps the subtraction from wrapping. With usable_ 1000, offset 900 and length
    // 256 this gives 100; at offset 1200 it gives 0.
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(length, usable_ - std::min(usable_, offset)));
    if (want == 0)
        return 0;
    if (file_->seekable())
        return file_->readAt(kHeaderSize + offset, data, want);
    if (offset < streamed_) {
        if (scratch_ < 0)
            throw host::FileError("has Group 4 data of more rows than rpelcnt states, read "
                                  "again to code the first rows anew; it came from a stream, and "
                + scratchError_);
        // A piece stops where the kept data ends, even if more was wanted; the next call then has
        // offset equal to streamed_ and goes on with the stream itself.
        const auto kept
            = static_cast<std::size_t>(std::min<std::uint64_t>(want, streamed_ - offset));
        std::size_t done = 0;
        while (done < kept) {
            // pread leaves the descriptor's position alone, so later writes of keepStreamed still
            // append.
            const ssize_t n
                = ::pread(scratch_, data + done, kept - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw host::FileError("cannot read its Group 4 data again: "
                    + std::string(std::strerror(n < 0 ? errno : EIO)));
            done += static_cast<std::size_t>(n);
        }
        return done;
    }
    const std::size_t got = file_->read(data, want);
    // Comes before streamed_ grows, because keepStreamed knows the first piece by streamed_ being
    // 0.
    keepStreamed(data, got);
    streamed_ += got;
    return got;
}

std::size_t CalsInput::readG4(std::uint8_t* data, std::size_t length)
{
    // Copying has to come before decoding: once the decoder exists, no raw data is given out.
    if (rows_)
        throw host::FileError("its Group 4 data was decoded already");
    const std::size_t got = readData(g4Done_, data, length);
    g4Done_ += got;
    return got;
}

void CalsInput::readRows(std::uint8_t* rows, std::uint32_t count)
{
    // rowsRead_ never exceeds the height, so this cannot wrap, as rowsRead_ + count might. With 90
    // of 100 rows read, a count of 20 is refused.
    if (count > header_.height - rowsRead_)
        throw host::FileError("asked for rows past the end of the image");
    if (!rows_) {
        // The decoder pulls the data a piece at a time from its first byte, no further than
        // it may use, though readG4 had some of it already.
        piece_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadPiece);
        rows_ = std::make_unique<host::G4StreamDecoder>(
            header_.width, header_.height, [this]() -> std::span<const std::uint8_t> {
                // Each pull overwrites piece_, so a returned span holds only until the next one.
                // An empty span marks the end of the usable data.
                const std::size_t got = readData(rowsData_, piece_.get(), kReadPiece);
                rowsData_ += got;
                return { piece_.get(), got };
            });
    }
    try {
        rows_->readRows(rows, count);
    } catch (const host::FileError& e) {
        throw host::FileError("has Group 4 data that does not decode to the "
            + std::to_string(header_.height) + " rows that rpelcnt states: " + e.what());
    }
    // Reached only when all the rows were decoded; a throw above leaves the count as it was.
    rowsRead_ += count;
    // The rows past rpelcnt's are left, as other readers leave them: the saver says so.
    rowsBeyond_ = rows_->state() == host::G4StreamDecoder::State::MoreRows;
}

} // namespace calsread
