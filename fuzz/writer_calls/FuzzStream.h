#pragma once
/// A host stream whose answers the fuzzer chooses: which write falls short and by how much,
/// what a seek answers, what open returns. It logs every call with its answer and the truth,
/// and keeps the first kStoredBytes of the file.
///
/// The host's data lies in a region of `reach` bytes of which only the first part is readable,
/// so that a write of any length is sound: the stream reads host bytes only in the readable
/// part, and the module's own bytes (header pieces, fill) wherever they are.

#include <zbfiler/hostapi/ZbStream.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class FuzzStream final : public ZbStream {
public:
    static constexpr std::size_t kStoredBytes = 64 * 1024;

    struct Call {
        enum Kind { Open, Write, Seek, Close } kind;
        std::uintptr_t data = 0; // write: the pointer passed
        int a = 0; // open: mode; write: length; seek: offset
        int b = 0; // seek: origin
        long long answer = 0; // what the stream answered
        long long truth = 0; // seek: the true new position, or -1 if an int cannot hold it
        std::string bytes; // write from outside the host buffer: all the bytes passed
    };

    FuzzStream(std::span<const char> hostReadable, std::uint64_t hostReach)
        : host(hostReadable)
        , reach(hostReach)
    {
    }

    // Behaviour, set by the fuzzer between steps.
    int openAnswer = 1;
    std::uint64_t shortWrite = 0; // the write of this number (1-based) falls short; 0: none
    long long shortBy = 1; // by this many bytes, at most all of them
    bool shortAnswersError = false; // the short write writes nothing and answers -1
    std::optional<int> seekAnswer; // every seek answers this (the position still moves as asked)

    // What the stream holds.
    std::vector<Call> calls;
    std::string stored; // bytes 0 to kStoredBytes of the file
    std::uint64_t length = 0;
    std::uint64_t position = 0;
    std::uint64_t writes = 0;

    int open(int mode) override
    {
        calls.push_back({ Call::Open, 0, mode, 0, openAnswer, 0, {} });
        return openAnswer;
    }

    int write(const void* data, int length) override
    {
        Call call { Call::Write, reinterpret_cast<std::uintptr_t>(data), length, 0, 0, 0, {} };
        long long n = std::max(length, 0);
        long long answer = n;
        if (++writes == shortWrite) {
            n = shortAnswersError ? 0 : std::max(0LL, n - shortBy);
            answer = shortAnswersError ? -1 : n;
        }
        const auto count = static_cast<std::uint64_t>(n);
        if (isHost(call.data)) {
            // Only what lies inside the host's buffer is read; the rest stays unknown ('?').
            const std::uint64_t offset = call.data - begin();
            const std::uint64_t inBuffer = offset < host.size() ? host.size() - offset : 0;
            const std::uint64_t readable = std::min(count, inBuffer);
            store(host.data() + offset, readable, count - readable);
        } else if (length > 0) {
            // The module's own bytes (header pieces, fill): all that it passed must be readable.
            call.bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
            store(call.bytes.data(), count, 0);
        }
        position += count;
        this->length = std::max(this->length, position);
        call.answer = answer;
        calls.push_back(std::move(call));
        return static_cast<int>(answer);
    }

    int seek(int offset, int origin) override
    {
        const long long base = origin == 0 ? 0LL
            : origin == 1                  ? static_cast<long long>(position)
                                           : static_cast<long long>(length);
        const long long target = base + offset;
        if (target >= 0)
            position = static_cast<std::uint64_t>(target);
        const long long truth = target >= 0 && target <= INT_MAX ? target : -1;
        const int answer = seekAnswer ? *seekAnswer : static_cast<int>(truth);
        calls.push_back({ Call::Seek, 0, offset, origin, answer, truth, {} });
        return answer;
    }

    void close() override { calls.push_back({ Call::Close, 0, 0, 0, 0, 0, {} }); }

    /// True if `p` points into the host's data region (or just past it).
    bool isHost(std::uintptr_t p) const { return p >= begin() && p - begin() <= reach; }

private:
    std::uintptr_t begin() const { return reinterpret_cast<std::uintptr_t>(host.data()); }

    // Puts `known` bytes from `p`, then `unknown` bytes of '?', at the position.
    void store(const char* p, std::uint64_t known, std::uint64_t unknown)
    {
        if (position >= kStoredBytes)
            return;
        const std::uint64_t end = std::min<std::uint64_t>(position + known + unknown, kStoredBytes);
        if (stored.size() < end)
            stored.resize(end, '\0'); // a hole in the file reads as NUL
        for (std::uint64_t at = position; at < end; ++at)
            stored[at] = at - position < known ? p[at - position] : '?';
    }

    std::span<const char> host;
    std::uint64_t reach;
};
