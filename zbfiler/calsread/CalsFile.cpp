// Opening, checking and decoding a CALS Type I file.

#include "CalsFile.h"

#include "G4RowDecoder.h"

#include <memory>
#include <new>

namespace calsread {

bool CalsFile::open(const std::string& path)
{
    if (!bytes_.open(path, error_) || !bytes_.readUpTo(kHeaderSize, error_))
        return false;
    if (bytes_.bytes().size() < kHeaderSize) {
        error_ = "short file: " + std::to_string(bytes_.bytes().size()) + " bytes, less than the "
            + std::to_string(kHeaderSize) + "-byte header of 16 records of 128 bytes";
        return false;
    }
    HeaderReading reading = readHeader(bytes_.bytes().first<kHeaderSize>());
    warnings_ = std::move(reading.warnings);
    if (!reading.error.empty()) {
        error_ = std::move(reading.error);
        return false;
    }
    header_ = reading.header;
    // Only what a decoder can use is read into memory; the rest is only counted.
    const std::uint64_t usable = G4RowDecoder::maxCodedBytes(header_.width, header_.height);
    if (!bytes_.readUpTo(kHeaderSize + usable, error_) || !bytes_.length(length_, error_))
        return false;
    if (length_ == kHeaderSize) {
        error_ = "no image data after the header";
        return false;
    }
    if (length_ % kRecordSize != 0)
        warnings_.push_back(std::to_string(length_)
            + " bytes is no whole number of 128-byte records: the writer did not pad the data");
    codedBytes_ = bytes_.bytes().size() - kHeaderSize;
    if (dataBytes() > usable)
        warnings_.push_back(std::to_string(dataBytes())
            + " data bytes is far more than the G4 data of a " + std::to_string(header_.width)
            + " x " + std::to_string(header_.height) + " image can take; only the first "
            + std::to_string(usable) + " are read");
    return true;
}

std::span<const std::uint8_t> CalsFile::codedData() const
{
    return bytes_.bytes().subspan(kHeaderSize, static_cast<std::size_t>(codedBytes_));
}

CalsFile::Decoded CalsFile::decode(const RowSink& sink)
{
    if (decoded_) {
        error_ = "the file was decoded already";
        return Decoded::Faulty;
    }
    decoded_ = true;
    G4RowDecoder decoder;
    if (!decoder.open(bytes_.bytes(), header_.width, header_.height, codedBytes_)) {
        error_ = decoder.error();
        return Decoded::Faulty;
    }
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[decoder.rowBytes()]);
    if (!row) {
        error_ = "out of memory for a row of " + std::to_string(decoder.rowBytes()) + " bytes";
        return Decoded::Faulty;
    }
    const std::span<const std::uint8_t> rowView(row.get(), decoder.rowBytes());
    for (std::uint32_t y = 0; y < header_.height; ++y) {
        if (!decoder.readRow(row.get())) {
            error_ = decoder.error();
            return Decoded::Faulty;
        }
        if (sink && !sink(rowView))
            return Decoded::Stopped;
    }
    if (!decoder.endsHere()) {
        error_ = decoder.error();
        return Decoded::Faulty;
    }
    return Decoded::Complete;
}

} // namespace calsread
