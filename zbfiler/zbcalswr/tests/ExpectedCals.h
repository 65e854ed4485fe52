#pragma once
/// A CALS Type I file as the format's rules build it, and the stream calls that write it.

#include <zbfiler/testing/RecordingStream.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kRecord = 128;
inline constexpr std::size_t kHeaderSize = 16 * kRecord;

/// The keywords of records 0 to 10, each with its colon and one space.
inline constexpr std::string_view kKeywords[] = {
    "srcdocid: ",
    "dstdocid: ",
    "txtfilid: ",
    "figid: ",
    "srcgph: ",
    "doccls: ",
    "rtype: ",
    "rorient: ",
    "rpelcnt: ",
    "rdensty: ",
    "notes: ",
};

/// The values of the records that depend on the image.
struct HeaderValues {
    std::string_view orientation = "000,270";
    std::string_view pelCount = "001728,002200";
    std::string_view density = "0200";
};

/// Keyword, value, then spaces to the end of the record.
inline std::string calsRecord(std::string_view keyword, std::string_view value)
{
    std::string record(keyword);
    record += value;
    record.resize(kRecord, ' ');
    return record;
}

/// Sixteen records: eleven keyword records, five of spaces only.
inline std::string calsHeader(const HeaderValues& v = {})
{
    const std::string_view values[] = {
        "NONE",
        "NONE",
        "NONE",
        "NONE",
        "NONE",
        "NONE",
        "1",
        v.orientation,
        v.pelCount,
        v.density,
        "NONE",
    };
    std::string header;
    for (std::size_t i = 0; i < std::size(kKeywords); ++i)
        header += calsRecord(kKeywords[i], values[i]);
    header.append(5 * kRecord, ' ');
    return header;
}

/// Header, data, and spaces up to a whole number of records.
inline std::string calsFile(std::string_view data, const HeaderValues& v = {})
{
    std::string file = calsHeader(v);
    file += data;
    file.resize((file.size() + kRecord - 1) / kRecord * kRecord, ' ');
    return file;
}

using Call = RecordingStream::Call;

/// Per keyword record a seek to its offset, the keyword and the rest of the record; then five
/// records of spaces that follow without a seek. 11 seeks and 27 writes.
inline std::vector<Call> headerCalls()
{
    std::vector<Call> calls;
    for (std::size_t k = 0; k < std::size(kKeywords); ++k) {
        const int keyword = static_cast<int>(kKeywords[k].size());
        calls.push_back({ Call::Seek, static_cast<int>(k * kRecord), 0 });
        calls.push_back({ Call::Write, keyword });
        calls.push_back({ Call::Write, static_cast<int>(kRecord) - keyword });
    }
    for (int i = 0; i < 5; ++i)
        calls.push_back({ Call::Write, static_cast<int>(kRecord) });
    return calls;
}
