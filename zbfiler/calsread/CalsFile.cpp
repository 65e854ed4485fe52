// Opening, checking and decoding a CALS Type I file.

#include "CalsFile.h"

#include <zbfiler/host/FileError.h>
#include <zbfiler/host/G4StreamDecoder.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace calsread {

namespace {

constexpr std::size_t kPieceSize = 64 * 1024; // bytes read at a time

[[noreturn]] void systemError(const char* what, int error)
{
    throw host::FileError(std::string(what) + ": " + std::strerror(error));
}

// Reads up to `length` bytes, as many as the input has; -1 with errno on a read error.
ssize_t readFully(int fd, std::uint8_t* data, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, data + done, length - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

CalsFile::~CalsFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void CalsFile::open(const std::string& path, Reading mode)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        systemError("cannot open", errno);
    struct stat info { };
    if (::fstat(fd_, &info) != 0)
        systemError("cannot read", errno);
    if (S_ISDIR(info.st_mode))
        throw host::FileError("is a directory");
    regular_ = S_ISREG(info.st_mode);
    if (regular_)
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::uint8_t bytes[kHeaderSize];
    const ssize_t got = readFully(fd_, bytes, kHeaderSize);
    if (got < 0)
        systemError("cannot read", errno);
    headerBytes_.assign(bytes, bytes + got);
    if (static_cast<std::size_t>(got) < kHeaderSize)
        throw host::FileError("short file: " + std::to_string(got) + " bytes, less than the "
            + std::to_string(kHeaderSize) + "-byte header of 16 records of 128 bytes");
    HeaderReading reading = readHeader(std::span<const std::uint8_t, kHeaderSize>(bytes), mode);
    warnings_ = std::move(reading.warnings);
    if (!reading.error.empty())
        throw host::FileError(reading.error);
    header_ = reading.header;
    if (!regular_)
        return; // a stream's length is known once it is read
    if (::fstat(fd_, &info) != 0)
        systemError("cannot read", errno);
    length_ = std::max<std::uint64_t>(kHeaderSize, static_cast<std::uint64_t>(info.st_size));
    checkLength();
}

void CalsFile::checkLength()
{
    if (length_ == kHeaderSize)
        throw host::FileError("no image data after the header");
    if (length_ % kRecordSize != 0)
        warnings_.push_back(std::to_string(length_)
            + " bytes is no whole number of 128-byte records: the writer did not pad the data");
    const std::uint64_t usable
        = host::G4StreamDecoder::maxCodedBytes(header_.width, header_.height);
    if (dataBytes() > usable)
        warnings_.push_back(std::to_string(dataBytes())
            + " data bytes is far more than the G4 data of a " + std::to_string(header_.width)
            + " x " + std::to_string(header_.height) + " image can take; only the first "
            + std::to_string(usable) + " are read");
}

CalsFile::Decoded CalsFile::decode(const RowSink& rows, const DataSink& data)
{
    if (decoded_ || fd_ < 0)
        throw std::logic_error(decoded_ ? "the file was decoded already" : "no file open");
    decoded_ = true;
    const std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[kPieceSize]);
    const std::uint64_t usable
        = host::G4StreamDecoder::maxCodedBytes(header_.width, header_.height);
    // The decoder pulls the data straight from the file, a piece at a time, each handed to
    // `data` on the way. A regular file is read as far as a decoder can use it; a stream to its
    // end, the bytes past that only counted. Empty at the end, at a read error or when `data`
    // says stop.
    std::uint64_t read = 0;
    bool ended = false;
    int readError = 0; // the errno of a read that failed
    bool stopped = false;
    const auto next = [&]() -> std::span<const std::uint8_t> {
        while (!ended && readError == 0 && !stopped && !(regular_ && read >= usable)) {
            const ssize_t got = readFully(fd_, piece.get(), kPieceSize);
            if (got < 0) {
                readError = errno;
                break;
            }
            if (got == 0) {
                ended = true;
                break;
            }
            const auto n = static_cast<std::size_t>(got);
            const auto used = static_cast<std::size_t>(
                std::min<std::uint64_t>(n, usable - std::min(usable, read)));
            read += n;
            if (used == 0)
                continue;
            const std::span<const std::uint8_t> bytes(piece.get(), used);
            if (data && !data(bytes)) {
                stopped = true;
                break;
            }
            return bytes;
        }
        return {};
    };
    host::G4StreamDecoder decoder(header_.width, header_.height, next, rows);
    const auto verdict = decoder.run();
    if (decoder.state() == host::G4StreamDecoder::State::Stopped)
        return Decoded::Stopped;
    // The decoder may leave data unread after the last row: `data` still gets all of it that a
    // decoder can use, and a stream is read to its end to be counted.
    if (!regular_ || (data && decoder.state() == host::G4StreamDecoder::State::Complete)) {
        while (!next().empty()) { }
    }
    if (readError != 0)
        systemError("cannot read", readError);
    if (stopped)
        return Decoded::Stopped;
    if (!regular_) {
        length_ = kHeaderSize + read;
        checkLength();
    }
    switch (decoder.state()) {
    case host::G4StreamDecoder::State::Complete:
        return Decoded::Complete;
    case host::G4StreamDecoder::State::MoreRows:
        moreRows_ = true;
        throw host::FileError("the G4 data holds more rows than the "
            + std::to_string(header_.height) + " that rpelcnt states");
    default:
        throw host::FileError(verdict.fault);
    }
}

} // namespace calsread
