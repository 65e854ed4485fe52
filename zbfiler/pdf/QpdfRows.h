#pragma once
/// The rows of a PDF image stream decoded through libqpdf, pulled by the reader as they are
/// decoded. libqpdf pushes a stream's data through a pipeline in one call, while a page is read
/// a few rows at a time: the call runs on a thread of this object's own, whose pipeline makes
/// each row bi-level and hands the rows over in blocks through a queue of a few blocks, and waits
/// while the queue is full. What is held is those blocks, whatever the size of the page.
///
/// The thread uses libqpdf's objects of the document, which holds the document busy
/// (PdfDocument::Busy) until the thread has ended: when the stream is decoded to its end, when
/// its first byte past the stated rows is met (more()), or when this object is destroyed, which
/// stops the decoding at the next row and waits for the thread.

#include "ImageSamples.h"
#include "PdfDocument.h"
#include "StreamBytes.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pdf {

class QpdfRows {
public:
    /// Bytes of rows a block holds at most (one row at least), and the blocks queued at most.
    static constexpr std::size_t kBlockBytes = 256 << 10;
    static constexpr std::size_t kQueuedBlocks = 2;

    /// Starts decoding `stream` (of `document`, which is held busy meanwhile) to its `rows`
    /// rows of samples, each made a row of bits by `samples`, which the decoding owns. With
    /// `unwinds` false (a DCT image, whose decoder in libqpdf must not be thrown through) a stop
    /// or the bytes past the rows do not end the decoding: what follows is decoded and dropped.
    /// Throws DocumentBusy when the document is busy already, host::FileError when no thread can
    /// be started.
    QpdfRows(PdfDocument& document, QPDFObjectHandle stream, ImageSamples samples,
        std::uint32_t rows, bool unwinds = true);
    QpdfRows(const QpdfRows&) = delete;
    QpdfRows& operator=(const QpdfRows&) = delete;
    /// Stops the decoding where it is and waits for its thread to end.
    ~QpdfRows();

    /// The next up to `count` rows of bits into `rows` (rowBytes each): all of them unless the
    /// decoding ended first. Returns how many.
    std::uint32_t read(std::uint8_t* rows, std::uint32_t count);

    /// How the decoding ended.
    struct Outcome {
        Piped piped; // libqpdf's pass over the stream
        std::uint32_t rows = 0; // the rows it gave
        bool more = false; // the data goes on past them
        std::exception_ptr error; // what the pass threw, when it did
    };
    /// Waits for the decoding to end (the rows not read yet are not waited for when the queue
    /// is full: call it once the rows wanted have been read) and says how it went.
    const Outcome& outcome();

private:
    struct Block {
        std::vector<std::uint8_t> bits;
        std::uint32_t rows = 0;
    };

    void decode(QPDFObjectHandle stream);
    /// On the thread: the block being filled is full, or the decoding is over; hands it to the
    /// queue, waiting for room. Throws EnoughData when told to stop.
    void handOver();

    std::optional<PdfDocument::Busy> busy_;
    ImageSamples samples_; // the thread's only
    const std::uint32_t rows_;
    const std::size_t rowBytes_;
    const std::uint32_t blockRows_;

    std::mutex mutex_; // guards what follows, up to filling_
    std::condition_variable changed_; // a block queued or taken, the end, a stop
    std::deque<Block> queued_;
    std::vector<Block> spare_; // blocks read, for the thread to fill again
    bool stop_ = false;
    bool ended_ = false;
    Outcome outcome_;

    const bool unwinds_;
    bool dropping_ = false; // the thread's only: stopped without unwinding
    Block filling_; // the thread's only
    Block reading_; // the reader's only
    std::uint32_t readInBlock_ = 0;
    std::thread thread_;
};

} // namespace pdf
