/*
 * Reads raw (P4) and plain (P1) PBM images from one input into packed rows, 1 for black. The
 * constructor reads the first header and, for a later page, skips a raster and reads a header in
 * turn until it stands at the raster asked for. readRows() then delivers rows, with rowsRead_
 * keeping the position that skipRaster() also starts from. pageCount() runs on through the same
 * input and overwrites the page's state, so rows have to be read before it is called.
 */
#include "PbmReader.h"

#include "FileError.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

std::string rowsMessage(std::uint32_t done, std::uint32_t height)
{
    return "the image data ends after " + std::to_string(done) + " of " + std::to_string(height)
        + " rows";
}

} // namespace

PbmReader::PbmReader(std::unique_ptr<InputFile> file, std::uint32_t page)
    : file_(std::move(file))
{
    if (!readHeader())
        throw FileError("is empty");
    // For page 3 this runs twice; a file that ends after image 2 fails with image at 2, the number
    // of images found.
    for (std::uint32_t image = 1; image < page; ++image) {
        skipRaster();
        if (plain_)
            skipBlanks();
        if (!readHeader())
            throw FileError("has " + std::to_string(image) + (image == 1 ? " image" : " images")
                + ", not a page " + std::to_string(page));
        page_ = image + 1;
    }
}

std::uint32_t PbmReader::pageCount()
{
    // Images up to the current one are already counted: opened at page 2 of 5, three more headers
    // bring the count to 5.
    std::uint32_t pages = page_;
    try {
        for (;;) {
            skipRaster();
            skipBlanks();
            if (!readHeader())
                return pages;
            ++pages;
        }
    } catch (const FileError&) {
        return pages; // a cut raster, or bytes that are no image, end the count
    }
}

int PbmReader::skipBlanks()
{
    for (;;) {
        const int c = file_->peek();
        if (c == '#') {
            int d;
            do
                d = file_->get();
            while (d >= 0 && d != '\n' && d != '\r');
        } else if (isBlank(c)) {
            file_->get();
        } else {
            return c;
        }
    }
}

std::uint32_t PbmReader::readNumber(const char* what)
{
    const int first = skipBlanks();
    if (first == '-')
        throw FileError(std::string("is not a valid PBM file: its ") + what + " is negative");
    if (!isDigit(first))
        throw FileError(std::string("is not a valid PBM file: no ") + what + " in the header");
    std::uint64_t value = 0;
    while (isDigit(file_->peek())) {
        value = value * 10 + static_cast<std::uint64_t>(file_->get() - '0');
        // Tested at each digit, so the 64-bit value cannot overflow however long the number is.
        if (value > UINT32_MAX)
            throw FileError(std::string("is not a valid PBM file: its ") + what + " is too large");
    }
    return static_cast<std::uint32_t>(value);
}

// Returns false only when the input is at its end; anything else that is not a whole PBM header
// throws.
bool PbmReader::readHeader()
{
    if (file_->peek() < 0)
        return false;
    const int p = file_->get();
    const int kind = file_->get();
    if (p != 'P' || (kind != '1' && kind != '4')) {
        if (p == 'P' && kind >= '2' && kind <= '7')
            throw FileError("is a greyscale or colour Netpbm file; only bi-level (PBM) is taken");
        throw FileError("is neither a PBM nor a TIFF file");
    }
    plain_ = kind == '1';
    info_ = PageInfo {};
    info_.width = readNumber("width");
    info_.height = readNumber("height");
    rowsRead_ = 0;
    // Exactly one white-space byte (a comment counts as one) ends the header.
    const int c = file_->get();
    if (c == '#') {
        int d;
        do
            d = file_->get();
        while (d >= 0 && d != '\n' && d != '\r');
    } else if (c >= 0 && !isBlank(c)) {
        // The end of the file passes this test; missing pixels are then reported when the raster
        // is read.
        throw FileError("is not a valid PBM file: no white space after the height");
    }
    return true;
}

// Passes only the rows not yet read, so it may follow a partial readRows().
void PbmReader::skipRaster()
{
    // An image of no pixels has no raster, however many rows it claims.
    if (info_.width == 0 || info_.height == 0)
        return;
    if (plain_) {
        for (; rowsRead_ < info_.height; ++rowsRead_)
            for (std::uint32_t x = 0; x < info_.width; ++x)
                nextPlainPixel(); // each takes a byte at least: ends with the file
        return;
    }
    // A P4 raster is skipped in pieces, whatever its rows' size.
    const std::uint64_t bytes = rowBytes();
    // The product fits 64 bits: a row packs into at most 2^29 bytes, and there are fewer than 2^32
    // rows.
    const std::uint64_t total = bytes * (info_.height - rowsRead_);
    std::uint8_t piece[4096];
    std::uint64_t done = 0;
    while (done < total) {
        const auto want
            = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, total - done));
        const std::size_t got = file_->read(piece, want);
        done += got;
        // The count in the message is of whole rows: 250 bytes passed at 100 a row make 2.
        if (got != want)
            throw FileError(
                rowsMessage(rowsRead_ + static_cast<std::uint32_t>(done / bytes), info_.height));
    }
    rowsRead_ = info_.height;
}

// One digit is one pixel, with or without blanks around it, so "01" gives two.
int PbmReader::nextPlainPixel()
{
    const int c = skipBlanks();
    if (c == '0' || c == '1') {
        file_->get();
        return c - '0';
    }
    if (c < 0)
        throw FileError(rowsMessage(rowsRead_, info_.height));
    throw FileError("is not a valid PBM file: '" + std::string(1, static_cast<char>(c))
        + "' in the image data of row " + std::to_string(rowsRead_ + 1));
}

void PbmReader::readPlainRows(std::uint8_t* rows, std::uint32_t count)
{
    const std::size_t bytes = rowBytes();
    for (std::uint32_t y = 0; y < count; ++y) {
        std::uint8_t* row = rows + y * bytes;
        // Only black pixels set bits below, so white ones and the padding rely on this.
        std::memset(row, 0, bytes);
        for (std::uint32_t x = 0; x < info_.width; ++x) {
            // Pixel 0 is bit 0x80 of byte 0, pixel 9 is bit 0x40 of byte 1.
            if (nextPlainPixel() != 0)
                row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
        ++rowsRead_;
    }
}

void PbmReader::readRows(std::uint8_t* rows, std::uint32_t count)
{
    // rowsRead_ stays at or below the height, so this cannot wrap.
    if (count > info_.height - rowsRead_)
        throw FileError("asked for rows past the end of the image");
    if (plain_) {
        readPlainRows(rows, count);
        return;
    }
    // P4 rows are already what the encoder takes: MSB first, 1 for black.
    const std::size_t bytes = rowBytes();
    const std::size_t got = file_->read(rows, bytes * count);
    if (got != bytes * count)
        throw FileError(
            rowsMessage(rowsRead_ + static_cast<std::uint32_t>(got / bytes), info_.height));
    // Moved only after a complete read; a short one throws with the count unchanged.
    rowsRead_ += count;
}

} // namespace host
