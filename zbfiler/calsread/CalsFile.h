#pragma once
/// A CALS Type I file opened for reading: its checked header and length, and its G4 data read
/// from the file a piece at a time and decoded row by row. The file is read, never mapped: one
/// cut short while it is read gives fewer bytes, not a fault at a later access.

#include "CalsHeader.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace calsread {

class CalsFile {
public:
    /// Takes each decoded row (MSB first, 1 for black, pad bits undefined); false stops decoding.
    using RowSink = std::function<bool(std::span<const std::uint8_t> row)>;
    /// Takes each piece of the data after the header that a decoder uses, as it is read; false
    /// stops decoding.
    using DataSink = std::function<bool(std::span<const std::uint8_t> data)>;

    enum class Decoded { Complete, Stopped };

    CalsFile() = default;
    CalsFile(const CalsFile&) = delete;
    CalsFile& operator=(const CalsFile&) = delete;
    ~CalsFile();

    /// Opens `path` (a file, or a pipe or device, read as a stream) and checks its header, read
    /// as `reading` says, and the length of a regular file. Throws host::FileError at the first
    /// fault: a file that does not open or read, a header that is not a CALS header, no data
    /// after it; headerBytes(), dataBytes() and warnings() then still say what was read.
    void open(const std::string& path, Reading reading = Reading::Strict);

    const CalsHeader& header() const { return header_; }
    /// The header's bytes as open() read them: the 2048 of a whole header, fewer of a short file,
    /// none when nothing could be read. A stream can be read once, so this is what there is of it.
    std::span<const std::uint8_t> headerBytes() const { return headerBytes_; }
    /// Every byte after the header, the record fill included: of a regular file from open(), of
    /// a stream once decode() has read it.
    std::uint64_t dataBytes() const { return length_ > kHeaderSize ? length_ - kHeaderSize : 0; }
    /// Findings that leave the file valid, such as a length that is no whole number of records.
    const std::vector<std::string>& warnings() const { return warnings_; }
    /// The decoding's fault was data that goes on past the header's rows, which decoded well:
    /// a reader that shows the first rows, as save does, takes the file.
    bool moreRows() const { return moreRows_; }

    /// Reads the data after the header, handing what a decoder can use to `data` as it comes,
    /// decodes every row in order, handing each to `rows`, and checks that the data holds exactly
    /// the header's number of rows. What lies beyond what a decoder can use is only counted.
    /// Stopped means a sink returned false. Throws host::FileError when the data does not read
    /// or does not decode to exactly those rows (moreRows() says whether it holds more), what
    /// a sink throws, and std::logic_error when called again or before open().
    Decoded decode(const RowSink& rows = {}, const DataSink& data = {});

private:
    void checkLength();

    int fd_ = -1;
    bool regular_ = false;
    std::uint64_t length_ = 0; // of the whole file
    CalsHeader header_;
    std::vector<std::uint8_t> headerBytes_;
    std::vector<std::string> warnings_;
    bool decoded_ = false;
    bool moreRows_ = false;
};

} // namespace calsread
