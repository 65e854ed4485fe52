#pragma once
/// A CALS Type I file as an input of save: read leniently (as other tools write it), its Group 4
/// data offered to be copied as it stands, read from the file a piece at a time (save checks it
/// as it copies it, as every copy). The size, density and orientation come from its header.

#include "CalsHeader.h"
#include <zbfiler/host/G4StreamDecoder.h>
#include <zbfiler/host/ImageInput.h>
#include <zbfiler/host/InputFile.h>

#include <memory>
#include <optional>
#include <vector>

namespace calsread {

struct CalsInputOptions {
    /// The --dpi given, which a missing rdensty falls back on.
    std::optional<std::uint32_t> dpi;
};

/// CALS Type I: a file of one page, told by its first record's keyword, taken by a walk by its
/// extensions (calsformat::kExtensions; .rst only by its first bytes).
extern const host::InputFormat kCalsFormat;

class CalsInput final : public host::ImageInput {
public:
    /// A reader of `file` when its first bytes are a CALS header's (the srcdocid keyword in any
    /// case), taking the file; else null, and `file` is left as it was. Throws host::FileError
    /// for a CALS file that cannot be saved.
    static std::unique_ptr<host::ImageInput> open(std::unique_ptr<host::InputFile>& file,
        std::uint32_t page, const CalsInputOptions& options);

    CalsInput(
        std::unique_ptr<host::InputFile> file, std::uint32_t page, const CalsInputOptions& options);
    CalsInput(const CalsInput&) = delete;
    CalsInput& operator=(const CalsInput&) = delete;
    ~CalsInput() override;

    const host::PageInfo& info() const override { return info_; }
    /// The rows decoded as they are asked for, for --reencode, or after readG4 found the data
    /// to hold more rows than rpelcnt: read from the first byte of the data again then.
    void readRows(std::uint8_t* rows, std::uint32_t count) override;
    bool hasG4Data() const override { return true; }
    /// The data as it stands, before any readRows.
    std::size_t readG4(std::uint8_t* data, std::size_t length) override;
    std::vector<std::string> warnings() const override { return warnings_; }
    G4Names g4Names() const override
    {
        return { "its Group 4 data", "its rpelcnt states", "its rpelcnt",
            "as other readers show them" };
    }
    bool rowsBeyondPage() const override { return rowsBeyond_; }
    /// The free-text records that hold more than NONE, under their keywords (a lenient reading's
    /// "docls:" as doccls), with whatever bytes they hold: the saver judges them.
    host::TextFields textFields() const override;

private:
    void checkLength();
    /// Up to `length` bytes of the data after the header from `offset` into it, no further
    /// than a decoder may use; fewer only at its end. A stream is read in order, each piece
    /// kept in a scratch file as well, so that the data can be read from its start again.
    std::size_t readData(std::uint64_t offset, std::uint8_t* data, std::size_t length);
    void keepStreamed(const std::uint8_t* data, std::size_t length);

    std::unique_ptr<host::InputFile> file_;
    CalsHeader header_;
    host::PageInfo info_;
    std::vector<std::string> warnings_;
    std::uint64_t usable_ = 0; // the data worth copying: what a decoder uses
    std::uint64_t g4Done_ = 0; // of the data, given out by readG4
    std::uint64_t streamed_ = 0; // of a stream's data, read from it (and kept)
    int scratch_ = -1; // what was read of a stream, or -1 when it could not be kept
    std::string scratchError_; // why not
    std::unique_ptr<host::G4StreamDecoder> rows_; // decodes for readRows
    std::uint64_t rowsData_ = 0; // of the data, pulled by rows_
    std::unique_ptr<std::uint8_t[]> piece_; // the piece rows_ decodes
    std::uint32_t rowsRead_ = 0;
    bool rowsBeyond_ = false;
};

} // namespace calsread
