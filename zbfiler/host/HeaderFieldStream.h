#pragma once
/// A ZbStream between a module and the host's output stream that fills the header's free-text
/// records: every byte the module writes into the record of a keyword given a value becomes
/// that record's byte, so the value stands there before any byte leaves the host, whatever the
/// output is (a file, a FIFO, the standard output). Every call goes on to the inner stream as
/// it came, one for one, with the same answer; the rest of the header stays the module's.

#include "TextFields.h"

#include <zbfiler/hostapi/ZbStream.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host {

class HeaderFieldStream final : public ZbStream {
public:
    /// Passes everything on to `inner`, which stays the caller's and outlives this stream.
    HeaderFieldStream(ZbStream& inner, const TextFields& fields);

    int isOpen() override { return inner_.isOpen(); }
    int canRead() override { return inner_.canRead(); }
    int canWrite() override { return inner_.canWrite(); }
    int canSeek() override { return inner_.canSeek(); }
    int length() override { return inner_.length(); }
    int open(int mode) override { return inner_.open(mode); }
    int read(void* data, int length) override;
    int flush() override { return inner_.flush(); }
    int write(const void* data, int length) override;
    int seek(int offset, int origin) override;
    int tell() override { return inner_.tell(); }
    void close() override { inner_.close(); }

private:
    struct Record {
        std::uint64_t offset;
        std::string bytes;
    };

    ZbStream& inner_;
    std::vector<Record> records_;
    std::uint64_t position_ = 0;
    std::vector<char> patched_;
};

} // namespace host
