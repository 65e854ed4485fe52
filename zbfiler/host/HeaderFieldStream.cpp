// Filling the header's text records on the way to the output.

#include "HeaderFieldStream.h"

#include <zbfiler/calsformat/CalsFormat.h>

#include <algorithm>
#include <cstring>

namespace host {

HeaderFieldStream::HeaderFieldStream(ZbStream& inner, const TextFields& fields)
    : inner_(inner)
{
    // A record's index in kKeywordRecords gives its offset in the header, so the table must keep
    // the header's order. A field whose keyword is not in the table is passed over.
    for (std::size_t i = 0; i < calsformat::kKeywordRecords.size(); ++i) {
        const auto value = fields.find(calsformat::kKeywordRecords[i].keyword);
        if (value != fields.end())
            records_.push_back({ i * calsformat::kRecordSize,
                textFieldRecord(calsformat::kKeywordRecords[i].keyword, value->second) });
    }
}

int HeaderFieldStream::read(void* data, int length)
{
    const int n = inner_.read(data, length);
    if (n > 0)
        position_ += static_cast<std::uint64_t>(n);
    return n;
}

int HeaderFieldStream::write(const void* data, int length)
{
    const auto* bytes = static_cast<const char*>(data);
    const std::uint64_t begin = position_;
    const std::uint64_t end = begin + static_cast<std::uint64_t>(std::max(length, 0));
    const bool touchesHeader = !records_.empty() && begin < calsformat::kHeaderSize;
    if (touchesHeader) {
        // The caller's bytes are const, so the values go into a copy of the same length.
        patched_.assign(bytes, bytes + (end - begin));
        for (const Record& record : records_) {
            const std::uint64_t from = std::max(begin, record.offset);
            const std::uint64_t to = std::min(end, record.offset + record.bytes.size());
            // Only the overlap is replaced, so a record may arrive split over several writes. For
            // a record at bytes 100 to 200 and a write of 150 to 250, 50 bytes are copied from the
            // record's byte 50 to the start of patched_.
            if (from < to)
                std::memcpy(patched_.data() + (from - begin),
                    record.bytes.data() + (from - record.offset), to - from);
        }
        bytes = patched_.data();
    }
    const int n = inner_.write(bytes, length);
    // Only bytes the inner stream took count, so after a short write the rest, sent again, still
    // meets the right record bytes.
    if (n > 0)
        position_ += static_cast<std::uint64_t>(std::min(n, length));
    return n;
}

int HeaderFieldStream::seek(int offset, int origin)
{
    const int answer = inner_.seek(offset, origin);
    if (answer >= 0)
        position_ = static_cast<std::uint64_t>(answer);
    return answer;
}

} // namespace host
