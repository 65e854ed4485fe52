/*
 * Builds small PDFs in memory and codes the sample data put in them. A test turns a bitmap into
 * samples, passes them through one or more of the coders, and gives the result to `imagePdf` with
 * a dictionary whose /Filter names the same codings; nothing here checks that the two agree. Both
 * PDF builders end in `written`, which keeps stream data as it was given, so a reader meets
 * exactly the bytes the test chose. The functions share no state and can be called in any order.
 */
#include "PdfFixtures.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <zlib.h>

#include <stdexcept>

namespace pdffixtures {

namespace {

// Both settings are needed: the first stops the writer from compressing plain streams, the second
// from decoding those that have filters. The bytes are copied out, as the buffer ends with this
// function.
std::string written(QPDF& file)
{
    QPDFWriter writer(file);
    writer.setOutputMemory();
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// `%g` keeps six significant digits and drops trailing zeros, so 612.0 becomes "612". Sizes of a
// million or more would come out with an exponent, which PDF numbers do not have.
std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

} // namespace

std::string imagePdf(const std::string& dictionary, const std::string& data, double width,
    double height, const std::string& info, const std::string& pageExtra)
{
    QPDF file;
    file.emptyPDF();
    QPDFObjectHandle image = file.newStream(data);
    // `dictionary` is pasted in as PDF source, so a malformed one makes the parse throw.
    image.replaceDict(
        QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image " + dictionary + " >>"));
    image.setFilterOnWrite(false);
    QPDFObjectHandle page
        = file.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 "
            + number(width) + " " + number(height) + "] " + pageExtra + " >>"));
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    // An image is drawn on the unit square, which the matrix stretches over the page: for 8 by 2
    // points the content is "q 8 0 0 2 0 0 cm /Im0 Do Q".
    page.replaceKey("/Contents",
        file.newStream("q " + number(width) + " 0 0 " + number(height) + " 0 0 cm /Im0 Do Q"));
    QPDFPageDocumentHelper(file).addPage(page, false);
    if (!info.empty())
        file.getTrailer().replaceKey(
            "/Info", file.makeIndirectObject(QPDFObjectHandle::parse("<< " + info + " >>")));
    return written(file);
}

std::string contentPdf(const std::string& content, double width, double height)
{
    QPDF file;
    file.emptyPDF();
    QPDFObjectHandle page = file.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 " + number(width) + " " + number(height) + "] >>"));
    page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    // An inline image's data lies within the content itself, so this stream too is kept from being
    // filtered on writing.
    QPDFObjectHandle contents = file.newStream(content);
    contents.setFilterOnWrite(false);
    page.replaceKey("/Contents", contents);
    QPDFPageDocumentHelper(file).addPage(page, false);
    return written(file);
}

// The bitmap has 1 for black, so each byte is inverted, any padding bits with it: 0xC0 becomes
// 0x3F.
std::string greyBits(const fixtures::Bitmap& bitmap)
{
    std::string bytes(bitmap.bits.begin(), bitmap.bits.end());
    for (char& c : bytes)
        c = static_cast<char>(~c);
    return bytes;
}

std::string greySamples(const fixtures::Bitmap& bitmap, unsigned bits)
{
    std::string bytes;
    for (std::uint32_t y = 0; y < bitmap.height; ++y)
        for (std::uint32_t x = 0; x < bitmap.width; ++x) {
            // Black and white have the same high and low byte, so writing the byte twice gives a
            // 16-bit sample, 0x0000 or 0xFFFF.
            const char v = bitmap.pixel(x, y) ? '\0' : '\xFF';
            bytes += v;
            if (bits == 16)
                bytes += v;
        }
    return bytes;
}

std::string flate(const std::string& data)
{
    // Goes in as the room available and comes back as the bytes used, to which `out` is then cut.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), 9)
        != Z_OK)
        throw std::runtime_error("zlib failed");
    out.resize(size);
    return out;
}

// `times` must be at least 1, since the first copy is written before the loop.
std::string flateRepeated(const std::string& piece, std::size_t times)
{
    z_stream z {};
    if (deflateInit(&z, 9) != Z_OK)
        throw std::runtime_error("zlib failed");
    // The extra 64 bytes leave room for the flush's own marker, so that one call takes the whole
    // piece.
    std::string once(deflateBound(&z, piece.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    z.next_out = reinterpret_cast<Bytef*>(once.data());
    z.avail_out = static_cast<uInt>(once.size());
    // A full flush ends the blocks on a byte, and the next copy refers to none of them.
    const int flushed = deflate(&z, Z_FULL_FLUSH);
    once.resize(once.size() - z.avail_out);
    deflateEnd(&z);
    if (flushed != Z_OK || z.avail_in != 0)
        throw std::runtime_error("zlib failed");
    std::string out = once; // the zlib header, then the piece's blocks
    // Without the two header bytes, which may stand only once, at the start of the stream.
    const std::string blocks = once.substr(2);
    for (std::size_t i = 1; i < times; ++i)
        out += blocks;
    out += std::string("\x03\x00", 2); // a last fixed-Huffman block of no data
    const uLong pieceSum
        = adler32(1, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    // 1 is the Adler-32 of no data; each round extends the sum by one more piece from its length
    // and checksum, without its bytes.
    uLong sum = 1;
    for (std::size_t i = 0; i < times; ++i)
        sum = adler32_combine(sum, pieceSum, static_cast<z_off_t>(piece.size()));
    // zlib stores the checksum with its highest byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(sum >> shift & 0xFF);
    return out;
}

std::string lzw(const std::string& data)
{
    constexpr unsigned kClear = 256, kEnd = 257;
    // After a clear code, each literal adds an entry from its second on; with early change the
    // codes widen when the next entry would be 511, after 254 literals.
    constexpr unsigned kLiteralsPerTable = 250;
    std::string out;
    std::uint32_t bits = 0;
    unsigned count = 0;
    // Codes are packed from the highest bit down, and fewer than 8 bits stay in `bits` between
    // calls. For "A" the codes 256, 65 and 257 make 27 bits, padded with zeros to 80 10 60 20 in
    // hex.
    const auto put = [&](unsigned code) {
        bits = bits << 9 | code;
        count += 9;
        while (count >= 8) {
            out += static_cast<char>(bits >> (count - 8));
            count -= 8;
        }
        bits &= (1u << count) - 1;
    };
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % kLiteralsPerTable == 0)
            put(kClear);
        put(static_cast<std::uint8_t>(data[i]));
    }
    put(kEnd);
    if (count > 0)
        out += static_cast<char>(bits << (8 - count));
    return out;
}

// Uses literal runs only: a length byte of n - 1, then n bytes. 300 bytes become runs of 128, 128
// and 44, with length bytes 127, 127 and 43; the byte 128 is left to mark the end.
std::string runLength(const std::string& data)
{
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 128) {
        const std::size_t n = std::min<std::size_t>(128, data.size() - i);
        out += static_cast<char>(n - 1);
        out += data.substr(i, n);
    }
    out += '\x80';
    return out;
}

std::string asciiHex(const std::string& data)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : data) {
        // The cast comes first because `char` may be signed, and a byte such as 0xFF would then
        // give a negative index.
        out += kDigits[static_cast<std::uint8_t>(c) >> 4];
        out += kDigits[static_cast<std::uint8_t>(c) & 15];
    }
    return out + ">";
}

} // namespace pdffixtures
