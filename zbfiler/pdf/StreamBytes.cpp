// A PDF stream's data, bounded.

#include "StreamBytes.h"

#include <zbfiler/host/FileError.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cstring>

namespace pdf {

namespace {

// Appends to a `StreamData` that its user owns and that must outlive it, and ends the decoding by
// `EnoughData` at the first byte past the limit.
class HeldPipeline final : public Pipeline {
public:
    HeldPipeline(StreamData& data, std::size_t limit)
        : Pipeline("held", nullptr)
        , data_(data)
        , limit_(limit)
    {
    }

    void write(unsigned char const* data, size_t length) override
    {
        // Cannot wrap below zero, since no write appends more than the room left. With a limit of
        // 10 and 8 bytes held, a write of 5 keeps 2, sets `more` and throws; a write of 2 fills
        // the limit and leaves `more` false.
        const std::size_t room = limit_ - data_.bytes.size();
        data_.bytes.append(reinterpret_cast<const char*>(data), std::min(room, length));
        if (length > room) {
            data_.more = true;
            throw EnoughData();
        }
    }
    void finish() override { }

private:
    StreamData& data_;
    std::size_t limit_;
};

} // namespace

RowPipeline::RowPipeline(std::size_t rowBytes, std::uint32_t rows, Take take, bool unwinds)
    : Pipeline("rows", nullptr)
    , rowBytes_(rowBytes)
    , rows_(rows)
    , take_(std::move(take))
    , row_(rowBytes)
    , unwinds_(unwinds)
{
}

// libqpdf's writes need not end on a row: with rows of 4 bytes, a write of 10 gives two rows and
// holds 2 bytes for the next write. A last row left incomplete is never handed to `take_` nor
// counted in `rows()`.
void RowPipeline::write(unsigned char const* data, size_t length)
{
    while (length > 0) {
        // Tested only while bytes remain, so data that ends exactly with the last row leaves
        // `more_` false.
        if (done_ == rows_) {
            more_ = true;
            if (!unwinds_)
                return;
            throw EnoughData();
        }
        const std::size_t n = std::min(length, rowBytes_ - held_);
        std::memcpy(row_.data() + held_, data, n);
        held_ += n;
        data += n;
        length -= n;
        if (held_ == rowBytes_) {
            take_(row_.data());
            held_ = 0;
            ++done_;
        }
    }
}

// An early end by `EnoughData` counts as success whether the exception arrives here itself or
// libqpdf has turned it into a warning and returned false; both are looked for below.
Piped pipeStream(QPDFObjectHandle stream, Pipeline& pipeline, qpdf_stream_decode_level_e level)
{
    QPDF* owner = stream.getOwningQPDF();
    if (owner != nullptr)
        owner->getWarnings(); // only this pass's, below
    bool filtered = false;
    // libqpdf passes data whose filters it cannot apply through as it stands: asked first with
    // no pipeline, it says whether it can, and nothing is piped when not.
    if (level != qpdf_dl_none && !stream.pipeStreamData(nullptr, &filtered, 0, level)) {
        QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
        return { false, "libqpdf cannot decode its filters " + filter.unparse() };
    }
    bool ok = false;
    std::string failure;
    try {
        ok = stream.pipeStreamData(&pipeline, &filtered, 0, level);
    } catch (const EnoughData&) {
        ok = true;
    }
    // The pass may succeed and still report that no filter was applied, in which case the pipeline
    // was given coded data.
    if (ok && level != qpdf_dl_none && !filtered) {
        QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
        return { false, "libqpdf cannot decode its filters " + filter.unparse() };
    }
    if (ok)
        return { true, {} };
    if (owner != nullptr) {
        for (const QPDFExc& warning : owner->getWarnings()) {
            // One such warning makes the pass good, even after others; without it, the first
            // warning's text becomes the reason.
            if (warning.getMessageDetail().find(kEnoughData) != std::string::npos)
                return { true, {} };
            if (failure.empty())
                failure = warning.getMessageDetail();
        }
    }
    return { false, failure.empty() ? "libqpdf could not read it" : failure };
}

// Reaching `limit` is no error: the bytes so far come back with `more` true, so a caller that
// needs the whole stream must test it.
StreamData streamBytes(QPDFObjectHandle stream, std::size_t limit, qpdf_stream_decode_level_e level,
    const std::string& what)
{
    StreamData data;
    HeldPipeline held(data, limit);
    const Piped piped = pipeStream(stream, held, level);
    if (!piped.ok)
        throw host::FileError("has " + what + " that cannot be read: " + piped.failure);
    return data;
}

} // namespace pdf
