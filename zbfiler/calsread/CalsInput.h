#pragma once
/// A CALS Type I file as an input of save: read leniently (as other tools write it), its Group 4
/// data offered to be copied as it stands, read from the file a piece at a time (save checks it
/// as it copies it, as every copy). The size, density and orientation come from its header.

#include "CalsHeader.h"
#include "host/ImageInput.h"
#include "host/InputFile.h"

#include <memory>
#include <optional>
#include <vector>

namespace calsread {

struct CalsInputOptions {
    /// Save a file whose free-text records hold more than NONE, without them (with a warning);
    /// else such a file is refused, as the module writes NONE in each.
    bool discardTextFields = false;
    /// The --dpi given, which a missing rdensty falls back on.
    std::optional<std::uint32_t> dpi;
};

class CalsInput final : public host::ImageInput {
public:
    /// The most a page decoded whole for readRows may take (as TiffReader's tile bands).
    static constexpr std::uint64_t kMaxDecodedBytes = 64 << 20;

    /// A reader of `file` when its first bytes are a CALS header's (the srcdocid keyword in any
    /// case), taking the file; else null, and `file` is left as it was. Throws host::FileError
    /// for a CALS file that cannot be saved.
    static std::unique_ptr<host::ImageInput> open(std::unique_ptr<host::InputFile>& file,
        std::uint32_t page, const CalsInputOptions& options);

    CalsInput(
        std::unique_ptr<host::InputFile> file, std::uint32_t page, const CalsInputOptions& options);

    const host::PageInfo& info() const override { return info_; }
    /// The page decoded whole (up to kMaxDecodedBytes), for --reencode; before any readG4.
    void readRows(std::uint8_t* rows, std::uint32_t count) override;
    bool hasG4Data() const override { return true; }
    std::size_t readG4(std::uint8_t* data, std::size_t length) override;
    std::vector<std::string> warnings() const override { return warnings_; }
    G4Names g4Names() const override { return { "its Group 4 data", "its rpelcnt states" }; }

private:
    void checkTextFields(const CalsInputOptions& options);
    void checkLength();
    void decodeWhole();

    std::unique_ptr<host::InputFile> file_;
    CalsHeader header_;
    host::PageInfo info_;
    std::vector<std::string> warnings_;
    std::uint64_t usable_ = 0; // the data worth copying: what a decoder uses
    std::uint64_t g4Done_ = 0;
    std::vector<std::uint8_t> decoded_; // the page's rows, for readRows only
    std::uint32_t rowsRead_ = 0;
};

} // namespace calsread
