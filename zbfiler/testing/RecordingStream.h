#pragma once
/// A ZbStream that keeps its bytes in memory and logs every call, for tests and fuzzers.
/// It can be told to fall short on the n-th write or to answer seeks with a fixed value.

#include <zbfiler/hostapi/ZbStream.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class RecordingStream final : public ZbStream {
public:
    struct Call {
        enum Kind { Open, Write, Seek, Close } kind;
        int a = 0; // open: mode; write: length; seek: offset
        int b = 0; // seek: origin
        bool operator==(const Call&) const = default;

        friend std::ostream& operator<<(std::ostream& out, const Call& call)
        {
            constexpr const char* kNames[] = { "open", "write", "seek", "close" };
            out << kNames[call.kind] << '(';
            if (call.kind == Seek)
                out << call.a << ", " << call.b;
            else if (call.kind != Close)
                out << call.a;
            return out << ')';
        }
    };

    std::string bytes;
    std::vector<Call> calls;
    std::size_t position = 0;

    int openAnswer = 1;
    /// Write number `shortWrite` (1-based, counted over the stream's life) writes only
    /// `shortBy` fewer bytes (at least none) and reports that count. A negative `shortBy` makes
    /// it write all the bytes but report more than it was asked to write.
    std::optional<std::size_t> shortWrite;
    int shortBy = 1;
    /// When set, every seek answers this value (the position still moves as asked).
    std::optional<int> seekAnswer;
    /// When false, writes are counted and logged but their bytes are not kept.
    bool keepBytes = true;

    std::size_t writes() const { return counted(Call::Write); }
    std::size_t seeks() const { return counted(Call::Seek); }

    int open(int mode) override
    {
        calls.push_back({ Call::Open, mode });
        return openAnswer;
    }

    int write(const void* data, int length) override
    {
        calls.push_back({ Call::Write, length });
        long long reported = length;
        if (shortWrite && writes() == *shortWrite)
            reported = std::max(0LL, reported - shortBy);
        const int n = static_cast<int>(std::min<long long>(reported, length));
        if (keepBytes && n > 0) {
            const auto* p = static_cast<const char*>(data);
            if (bytes.size() < position + static_cast<std::size_t>(n))
                bytes.resize(position + static_cast<std::size_t>(n), '\0');
            std::copy(p, p + n, bytes.begin() + static_cast<std::ptrdiff_t>(position));
        }
        if (n > 0)
            position += static_cast<std::size_t>(n);
        length_ = std::max(length_, position);
        return static_cast<int>(std::min<long long>(reported, INT_MAX));
    }

    int seek(int offset, int origin) override
    {
        calls.push_back({ Call::Seek, offset, origin });
        const long base = origin == 0 ? 0L
            : origin == 1             ? static_cast<long>(position)
                                      : static_cast<long>(length_);
        const long target = base + offset;
        if (target >= 0)
            position = static_cast<std::size_t>(target);
        if (seekAnswer)
            return *seekAnswer;
        return target >= 0 ? static_cast<int>(target) : -1;
    }

    void close() override { calls.push_back({ Call::Close }); }

    int length() override { return static_cast<int>(length_); }
    int tell() override { return static_cast<int>(position); }

private:
    std::size_t counted(Call::Kind kind) const
    {
        return static_cast<std::size_t>(std::count_if(
            calls.begin(), calls.end(), [kind](const Call& c) { return c.kind == kind; }));
    }

    std::size_t length_ = 0;
};
