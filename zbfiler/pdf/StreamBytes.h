#pragma once
/// A PDF stream's data had through libqpdf, bounded: libqpdf pushes a stream's data through a
/// pipeline in one call, so a pipeline here ends the decoding (by an exception libqpdf turns into
/// a warning) as soon as it has what it needs, and a decompression bomb is never decoded past
/// that.

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {

/// The text of what a pipeline here throws to end the decoding early; libqpdf reports it as a
/// warning, which the document's logger drops by this text.
inline constexpr std::string_view kEnoughData = "zbfiler: the rest of the stream is not read";

class EnoughData : public std::runtime_error {
public:
    EnoughData()
        : std::runtime_error(std::string(kEnoughData))
    {
    }
};

/// Takes a stream's decoded data as rows of `rowBytes` bytes, handing each complete row to
/// `take`, up to `rows` of them; the first byte past them ends the decoding, and more() is true.
/// Without `unwinds` the bytes past them are dropped instead: libqpdf's DCT decoder turns an
/// exception from the pipeline after it into a longjmp, which leaks the exception, so nothing may
/// throw through it.
class RowPipeline final : public Pipeline {
public:
    using Take = std::function<void(const std::uint8_t* row)>;
    RowPipeline(std::size_t rowBytes, std::uint32_t rows, Take take, bool unwinds = true);

    void write(unsigned char const* data, size_t length) override;
    void finish() override { }

    std::uint32_t rows() const { return done_; }
    bool more() const { return more_; }

private:
    std::size_t rowBytes_;
    std::uint32_t rows_;
    Take take_;
    std::vector<std::uint8_t> row_;
    std::size_t held_ = 0;
    std::uint32_t done_ = 0;
    bool more_ = false;
    bool unwinds_;
};

/// How one pass of a stream's data through libqpdf went.
struct Piped {
    bool ok = false; // libqpdf read and decoded it all, or a pipeline here ended it
    std::string failure; // libqpdf's reason when not
};

/// Pipes `stream`'s data, decoded to `level` (qpdf_dl_none: as stored, decrypted), into `pipeline`.
/// A level above none whose filters libqpdf cannot apply fails, saying so, with nothing piped.
Piped pipeStream(QPDFObjectHandle stream, Pipeline& pipeline, qpdf_stream_decode_level_e level);

/// Up to `limit` bytes of a stream's data.
struct StreamData {
    std::string bytes;
    bool more = false; // the data goes on past `limit`
};

/// The data of `stream` decoded to `level`, up to `limit` bytes. Throws host::FileError, with
/// `what` ("its image data") in the message, when libqpdf cannot read or decode it.
StreamData streamBytes(QPDFObjectHandle stream, std::size_t limit, qpdf_stream_decode_level_e level,
    const std::string& what = "a stream's data");

} // namespace pdf
