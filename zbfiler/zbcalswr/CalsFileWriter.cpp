/*
 * Collects the image's size, orientation and resolution through setTag, then sends the host's
 * coded data on to the stream. The first write puts the header in front, built from the tag values
 * held at that moment, so width and height must be set by then and later tags no longer change the
 * file. After a successful open, close fills up the last record and retires the writer.
 */
#include "CalsFileWriter.h"

#include "CompressionNames.h"

#include <array>
#include <bit>
#include <climits>

namespace {

using calsformat::kRecordSize;

constexpr float kCentimetresPerInch = static_cast<float>(calsformat::kCentimetresPerInch);
static_assert(kCentimetresPerInch == 2.54f);

constexpr std::array<char, kRecordSize> kSpaces = [] {
    std::array<char, kRecordSize> a {};
    a.fill(' ');
    return a;
}();

} // namespace

CalsFileWriter::~CalsFileWriter() { close(); }

int CalsFileWriter::open(int mode)
{
    if (mode != 1 || closed)
        return 0;
    openResult = stream->open(1);
    return openResult != 0 ? 1 : 0;
}

void CalsFileWriter::close()
{
    // Zero after a failed open or an earlier close, so the destructor adds no second fill. A
    // failed open leaves `closed` false and may be tried again.
    if (openResult == 0)
        return;
    const int end = stream->seek(0, 2);
    if (end >= 0) {
        // With 100 data bytes the end is 2148; 2148 % 128 is 100, so 28 spaces follow.
        const auto rest = static_cast<std::size_t>(end) % kRecordSize;
        if (rest != 0)
            stream->write(kSpaces.data(), static_cast<int>(kRecordSize - rest));
    }
    stream->close();
    openResult = 0;
    recordBuffer.reset();
    closed = true;
}

int CalsFileWriter::getTag(Tag tag, void** result)
{
    if (result == nullptr)
        return 0;
    switch (tag) {
    case tag::Compression:
        *result = const_cast<char*>(kCompressionNames[0]);
        return 1;
    case tag::CompressionNameList:
        *result = const_cast<const char**>(kCompressionNames);
        return 1;
    default:
        return 0;
    }
}

int CalsFileWriter::setTag(Tag tag, const std::uint32_t* value)
{
    if (value == nullptr)
        return 0;
    // The value is read only for the tags taken here: another tag's may be of another size.
    switch (tag) {
    case tag::ImageWidth:
        width = *value;
        return 1;
    case tag::ImageLength:
        height = *value;
        return 1;
    case tag::BitsPerSample:
    case tag::SamplesPerPixel:
        return *value == 1 ? 1 : 0;
    case tag::Compression: // 0, the host's code for data it has already coded in Group 4
    case tag::PhotometricInterpretation:
        return *value == 0 ? 1 : 0;
    case tag::Orientation:
        // putValue uses this as a table index with no check of its own, so the limit is kept here.
        if (*value > 7)
            return 0;
        orientation = *value;
        return 1;
    case tag::XResolution:
    case tag::YResolution:
        resolution = std::bit_cast<float>(*value); // the word holds an IEEE single
        return 1;
    case tag::ResolutionUnit:
        // density() multiplies later, so unit and resolution may come in either order: 78.74 per
        // centimetre times 2.54 gives 200 per inch.
        unitFactor = *value == resolution_unit::Centimetre ? kCentimetresPerInch : 1.0f;
        return 1;
    default:
        return 0;
    }
}

int CalsFileWriter::write(std::uint32_t /*ignored*/, const void* data, std::uint32_t length)
{
    // After close the stream is finished: nothing more may reach it.
    if (closed || (data == nullptr && length != 0))
        return 0;
    if (writeHeader() == 0)
        return 0;
    return writeAll(data, length) ? 1 : 0;
}

bool CalsFileWriter::writeAll(const void* data, std::uint32_t length)
{
    const auto* bytes = static_cast<const char*>(data);
    // Runs once even for length 0, when `bytes` may be null and must not be advanced.
    do {
        const int piece
            = length > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
        if (stream->write(bytes, piece) != piece)
            return false;
        if (bytes != nullptr)
            bytes += piece;
        length -= static_cast<std::uint32_t>(piece);
    } while (length != 0);
    return true;
}
