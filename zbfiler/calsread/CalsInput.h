#pragma once
/// A CALS Type I file as an input of save: read leniently (as other tools write it), its Group 4
/// data checked by decoding it in full before any of it is copied, then offered as it stands.
/// The size, density and orientation come from its header.

#include "CalsHeader.h"
#include "G4RowDecoder.h"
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
    /// A reader of `file` when its first bytes are a CALS header's (the srcdocid keyword in any
    /// case), taking the file; else null, and `file` is left as it was. Throws host::FileError
    /// for a CALS file that cannot be saved.
    static std::unique_ptr<host::ImageInput> open(std::unique_ptr<host::InputFile>& file,
        std::uint32_t page, const CalsInputOptions& options);

    CalsInput(
        std::unique_ptr<host::InputFile> file, std::uint32_t page, const CalsInputOptions& options);

    const host::PageInfo& info() const override { return info_; }
    void readRows(std::uint8_t* rows, std::uint32_t count) override;
    bool hasG4Data() const override { return true; }
    std::size_t readG4(std::uint8_t* data, std::size_t length) override;
    std::vector<std::string> warnings() const override { return warnings_; }

private:
    void readData();
    void checkTextFields(const CalsInputOptions& options);
    /// The error of decoding the first `codedBytes` of the data, or "" when they hold exactly
    /// the header's rows.
    std::string decodeError(std::uint64_t codedBytes);

    std::unique_ptr<host::InputFile> file_;
    CalsHeader header_;
    host::PageInfo info_;
    std::vector<std::string> warnings_;
    // The header's room (which a decoder overwrites) and the coded data after it.
    std::vector<std::uint8_t> bytes_;
    std::uint64_t g4Length_ = 0; // the data to copy: without the record fill when it decodes so
    std::uint64_t g4Done_ = 0;
    std::unique_ptr<G4RowDecoder> rows_; // made for readRows only
};

} // namespace calsread
