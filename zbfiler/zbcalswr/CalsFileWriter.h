#pragma once
/// Writes one CALS Type I file on one host stream: the 2048-byte header in front of the first
/// data, the host's Group 4 data unchanged, and spaces up to a whole number of 128-byte records.

#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/hostapi/ZbFileWriter.h>
#include <zbfiler/hostapi/ZbStream.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

class CalsFileWriter final : public ZbFileWriter {
public:
    /// Binds the writer to `stream`, which stays the host's; nothing is called on it here.
    explicit CalsFileWriter(ZbStream* stream) noexcept
        : stream(stream)
    {
    }
    CalsFileWriter(const CalsFileWriter&) = delete;
    CalsFileWriter& operator=(const CalsFileWriter&) = delete;

    /// Closes the file if it is still open.
    ~CalsFileWriter() override;

    int open(int mode) override;
    void close() override;
    int getTag(Tag tag, void** result) override;
    int write(std::uint32_t ignored, const void* data, std::uint32_t length) override;
    int setTag(Tag tag, const std::uint32_t* value) override;

private:
    /// Puts the header on the stream unless it is there already; 1 when it is there.
    int writeHeader();
    /// Writes keyword record `index`: a seek to it, its keyword and separator, then its value
    /// and space fill from `recordBuffer`, which holds spaces only before and after.
    int writeRecord(std::size_t index);
    /// Puts the value that `value` stands for at the start of `recordBuffer`; its length.
    std::size_t putValue(calsformat::Value value);
    /// Writes `value` as `digits` zero-filled decimal characters at `position` of the buffer.
    void putNumber(std::int32_t value, std::size_t position, std::size_t digits);
    /// The rdensty value, 0 to 9999, from `resolution` and `unitFactor`.
    int density() const;
    /// Writes all of `length` bytes, in pieces that the stream's int length can carry.
    bool writeAll(const void* data, std::uint32_t length);

    int headerWritten = 0;
    ZbStream* stream; // borrowed from the host for the writer's whole life
    int openResult = 0;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    float resolution = 0.0f;
    float unitFactor = 1.0f;
    std::unique_ptr<char[]> recordBuffer; // made by each header attempt, released by close
    std::uint32_t orientation = 0;
    bool closed = false; // a writer serves one file: no open or write after a close
};
