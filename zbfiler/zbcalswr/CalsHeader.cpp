// The CALS Type I header: sixteen 128-byte text records in front of the image data.

#include "CalsFileWriter.h"

#include <zbfiler/calsformat/CalsFormat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

namespace {

using calsformat::kRecordSize;

// The longest keyword record start, keyword and separator, that the writer puts in one write.
constexpr std::size_t kMaxKeywordStart = 16;
static_assert(std::all_of(calsformat::kKeywordRecords.begin(), calsformat::kKeywordRecords.end(),
    [](const calsformat::KeywordRecord& r) {
        return r.keyword.size() + calsformat::kSeparator.size() <= kMaxKeywordStart;
    }));

} // namespace

int CalsFileWriter::density() const
{
    const double dots = static_cast<double>(resolution) * static_cast<double>(unitFactor) + 0.5;
    if (std::isnan(dots))
        return 0;
    // Truncation toward zero: anything at or below -1 is negative, anything from 10000 is too big.
    constexpr int kMax = static_cast<int>(calsformat::kMaxDensity);
    if (dots <= -1.0 || dots >= kMax + 1.0)
        return kMax;
    return static_cast<int>(dots);
}

void CalsFileWriter::putNumber(std::int32_t value, std::size_t position, std::size_t digits)
{
    char text[12];
    const auto [end, ec] = std::to_chars(std::begin(text), std::end(text), value);
    const auto n = static_cast<std::size_t>(end - text);
    char* field = recordBuffer.get() + position;
    std::memset(field, '0', digits - n);
    std::memcpy(field + digits - n, text, n);
}

std::size_t CalsFileWriter::putValue(calsformat::Value value)
{
    using calsformat::Value;
    const auto put = [this](std::string_view text) {
        std::memcpy(recordBuffer.get(), text.data(), text.size());
        return text.size();
    };
    switch (value) {
    case Value::Text:
        return put(calsformat::kNone);
    case Value::Type:
        return put(calsformat::kTypeOne);
    case Value::Orientation:
        return put(calsformat::kOrientations[orientation]);
    case Value::PelCount: {
        constexpr std::size_t kDigits = calsformat::kPelCountDigits;
        putNumber(static_cast<std::int32_t>(*width), 0, kDigits);
        recordBuffer[kDigits] = ',';
        putNumber(static_cast<std::int32_t>(*height), kDigits + 1, kDigits);
        return 2 * kDigits + 1;
    }
    case Value::Density:
        putNumber(density(), 0, calsformat::kDensityDigits);
        return calsformat::kDensityDigits;
    }
    return 0;
}

int CalsFileWriter::writeRecord(std::size_t index)
{
    const calsformat::KeywordRecord& record = calsformat::kKeywordRecords[index];
    std::array<char, kMaxKeywordStart> start;
    std::memcpy(start.data(), record.keyword.data(), record.keyword.size());
    std::memcpy(start.data() + record.keyword.size(), calsformat::kSeparator.data(),
        calsformat::kSeparator.size());
    const auto k = static_cast<int>(record.keyword.size() + calsformat::kSeparator.size());

    // The value stands at the start of the buffer, the space fill after it.
    const std::size_t valueLength = putValue(record.value);
    stream->seek(static_cast<int>(index * kRecordSize), 0);
    const int rest = static_cast<int>(kRecordSize) - k;
    const bool written
        = stream->write(start.data(), k) == k && stream->write(recordBuffer.get(), rest) == rest;
    std::memset(recordBuffer.get(), ' ', valueLength);
    return written ? 1 : 0;
}

int CalsFileWriter::writeHeader()
{
    if (headerWritten == 1)
        return 1;
    // The record fields hold six digits; a header that cannot describe the image is not written.
    const auto fits = [](const std::optional<std::uint32_t>& v) {
        return v && static_cast<std::int32_t>(*v) >= 0 && *v <= calsformat::kMaxPelCount;
    };
    if (!fits(width) || !fits(height))
        return 0;

    recordBuffer.reset(new (std::nothrow) char[kRecordSize]);
    if (!recordBuffer)
        return 0;
    std::memset(recordBuffer.get(), ' ', kRecordSize);

    for (std::size_t record = 0; record < calsformat::kKeywordRecords.size(); ++record) {
        if (writeRecord(record) == 0)
            return 0;
    }
    // The records after the keyword records are spaces only: the buffer as it now stands.
    for (std::size_t record = calsformat::kKeywordRecords.size();
         record < calsformat::kHeaderRecords; ++record) {
        if (stream->write(recordBuffer.get(), static_cast<int>(kRecordSize))
            != static_cast<int>(kRecordSize))
            return 0;
    }
    headerWritten = 1;
    return 1;
}
