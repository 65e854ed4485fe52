// A PDF image stream's rows, decoded through libqpdf on a thread of their own.

#include "QpdfRows.h"

#include <zbfiler/host/FileError.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace pdf {

// `blockRows_` is what fits in `kBlockBytes`, between one row and the page's rows: 310 bytes a row
// give 262144 / 310 = 845 rows a block, and a row longer than a block still gets a block of its
// own.
QpdfRows::QpdfRows(PdfDocument& document, QPDFObjectHandle stream, ImageSamples samples,
    std::uint32_t rows, bool unwinds)
    : samples_(std::move(samples))
    , rows_(rows)
    , rowBytes_((std::size_t { samples_.width() } + 7) / 8)
    , blockRows_(static_cast<std::uint32_t>(std::clamp<std::size_t>(
          kBlockBytes / std::max<std::size_t>(rowBytes_, 1), 1, std::max<std::uint32_t>(rows, 1))))
    , unwinds_(unwinds)
{
    // Taken before the thread starts, so a busy document throws here with no thread to stop; if
    // the thread cannot start, unwinding the members gives the document back.
    busy_.emplace(document);
    filling_.bits.resize(rowBytes_ * blockRows_);
    try {
        thread_ = std::thread([this, stream] { decode(stream); });
    } catch (const std::system_error& e) {
        throw host::FileError(
            std::string("cannot be read: no thread could be started to decode its image: ")
            + e.what());
    }
}

QpdfRows::~QpdfRows()
{
    {
        // Set under the mutex, so that a thread between testing its wait condition and sleeping
        // cannot miss the stop.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void QpdfRows::decode(QPDFObjectHandle stream)
{
    Outcome outcome;
    try {
        RowPipeline pipeline(
            samples_.rowBytes(), rows_,
            [this](const std::uint8_t* samples) {
                if (dropping_)
                    return;
                samples_.toBits(samples, filling_.bits.data() + rowBytes_ * filling_.rows);
                if (++filling_.rows == blockRows_)
                    handOver();
            },
            unwinds_);
        outcome.piped = pipeStream(stream, pipeline, qpdf_dl_all);
        outcome.rows = pipeline.rows();
        outcome.more = pipeline.more();
    } catch (...) {
        // An exception leaving a thread's function would end the process, so it is kept for
        // `outcome()`.
        outcome.error = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    // The last, partly filled block is queued without waiting for room, so the queue may briefly
    // hold one block over `kQueuedBlocks`. It goes in under the same lock that sets `ended_`: a
    // reader that finds the queue empty and `ended_` true has had every block.
    if (filling_.rows > 0 && !stop_ && !dropping_) {
        try {
            queued_.push_back(std::exchange(filling_, {}));
        } catch (const std::bad_alloc&) {
            if (!outcome.error)
                outcome.error = std::current_exception();
        }
    }
    outcome_ = std::move(outcome);
    ended_ = true;
    changed_.notify_all();
}

void QpdfRows::handOver()
{
    Block next;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || queued_.size() < kQueuedBlocks; });
        if (stop_) {
            if (unwinds_)
                throw EnoughData();
            // `filling_` stays full from here on; the test of `dropping_` in the row callback
            // keeps later rows from being written past its end.
            dropping_ = true;
            return;
        }
        queued_.push_back(std::exchange(filling_, {}));
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
        changed_.notify_all();
    }
    // Done outside the lock, as `filling_` is the thread's alone; a spare block has its full size
    // already, so only a new one allocates.
    next.rows = 0;
    next.bits.resize(rowBytes_ * blockRows_);
    filling_ = std::move(next);
}

std::uint32_t QpdfRows::read(std::uint8_t* rows, std::uint32_t count)
{
    std::uint32_t done = 0;
    while (done < count) {
        // True on the first call too, when both are 0.
        if (readInBlock_ == reading_.rows) {
            std::unique_lock lock(mutex_);
            if (!reading_.bits.empty())
                spare_.push_back(std::move(reading_));
            reading_ = {};
            readInBlock_ = 0;
            changed_.wait(lock, [this] { return !queued_.empty() || ended_; });
            if (queued_.empty())
                break;
            reading_ = std::move(queued_.front());
            queued_.pop_front();
            changed_.notify_all();
        }
        // A request may span blocks: 100 rows with 45 left in this block copy 45, then 55 from the
        // next.
        const std::uint32_t n = std::min(count - done, reading_.rows - readInBlock_);
        std::memcpy(rows + rowBytes_ * done, reading_.bits.data() + rowBytes_ * readInBlock_,
            rowBytes_ * n);
        done += n;
        readInBlock_ += n;
    }
    return done;
}

const QpdfRows::Outcome& QpdfRows::outcome()
{
    // The join makes `outcome_` readable without the mutex, and the document is let go only once
    // the thread no longer uses it. Later calls return the same result.
    if (thread_.joinable()) {
        thread_.join();
        busy_.reset();
    }
    return outcome_;
}

} // namespace pdf
