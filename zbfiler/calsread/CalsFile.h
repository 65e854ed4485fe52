#pragma once
/// A CALS Type I file opened for reading: its bytes, its checked header and length, and the
/// decoding of its G4 data row by row.

#include "CalsHeader.h"
#include "InputBytes.h"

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

    enum class Decoded { Complete, Faulty, Stopped };

    /// Reads `path` (as much of it as can be decoded) and checks its length and header. False with
    /// error() at the first fault.
    bool open(const std::string& path);

    const CalsHeader& header() const { return header_; }
    /// Every byte after the header, the record fill included.
    std::uint64_t dataBytes() const { return length_ > kHeaderSize ? length_ - kHeaderSize : 0; }
    /// The bytes after the header that a G4 decoder can use (see G4RowDecoder::maxCodedBytes).
    std::span<const std::uint8_t> codedData() const;
    /// Findings that leave the file valid, such as a length that is no whole number of records.
    const std::vector<std::string>& warnings() const { return warnings_; }
    const std::string& error() const { return error_; }

    /// Decodes every row in order, handing each to `sink` if there is one, and checks that the
    /// data holds exactly the header's number of rows. Faulty sets error(); Stopped means the
    /// sink returned false. Call once: decoding overwrites the header in memory.
    Decoded decode(const RowSink& sink = {});

private:
    InputBytes bytes_;
    std::uint64_t length_ = 0; // of the whole file
    CalsHeader header_;
    std::uint64_t codedBytes_ = 0;
    std::vector<std::string> warnings_;
    std::string error_;
    bool decoded_ = false;
};

} // namespace calsread
