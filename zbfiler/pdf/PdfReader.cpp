// A page of a PDF as the input of save.

#include "PdfReader.h"

#include "FaxDecoders.h"
#include "QpdfRows.h"
#include "StreamBytes.h"
#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/g4/Decoder.h>
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/G4StreamDecoder.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace pdf {

namespace {

// Filters libqpdf applies: the general ones, which may stand before a coding of images.
const std::set<std::string, std::less<>> kGeneralFilters
    = { "/ASCIIHexDecode", "/ASCII85Decode", "/LZWDecode", "/FlateDecode", "/RunLengthDecode" };
constexpr std::string_view kDct = "/DCTDecode";
constexpr std::string_view kCcitt = "/CCITTFaxDecode";
constexpr std::string_view kJbig2 = "/JBIG2Decode";
constexpr std::string_view kJpx = "/JPXDecode";
// A CCITT image's rows when /DecodeParms gives no /Columns.
constexpr long long kDefaultColumns = 1728;

// An absent key, a value of another type or parameters that are no dictionary all read as false.
bool flag(QPDFObjectHandle parameters, const char* key)
{
    if (!parameters.isDictionary())
        return false;
    QPDFObjectHandle value = parameters.getKey(key);
    return value.isBool() && value.getBoolValue();
}

// Gives `otherwise` for an absent key, for parameters that are no dictionary and for a value that
// is not an integer object: a real 1.0 counts as not given.
long long integer(QPDFObjectHandle parameters, const char* key, long long otherwise)
{
    if (!parameters.isDictionary())
        return otherwise;
    QPDFObjectHandle value = parameters.getKey(key);
    return value.isInteger() ? value.getIntValue() : otherwise;
}

std::unique_ptr<host::ImageInput> openPdf(
    std::unique_ptr<host::InputFile> file, std::uint32_t page, const host::ReadOptions& options)
{
    return std::make_unique<PdfReader>(std::move(file), page, options.threshold);
}

// Stops at the first page that is one image and returns nothing, so the whole PDF is walked only
// when no page is one. Since the walk starts at page 1, the reason kept in `first` is that page's,
// as the message says.
std::string noPageIsOneImage(const std::string& path)
{
    try {
        const PdfDocument document(std::make_unique<host::InputFile>(path));
        std::optional<std::string> first;
        for (std::uint32_t page = 1; page <= document.pageCount(); ++page) {
            auto why = document.notOneImage(page);
            if (!why)
                return {};
            if (!first)
                first = std::move(why);
        }
        if (!first)
            return {}; // no page at all: it fails as an input, saying so
        return "a PDF none of whose pages is one image (page 1: " + *first + ")";
    } catch (const host::FileError&) {
        return {}; // damaged: it fails as an input, saying why
    }
}

} // namespace

const host::InputFormat kPdfFormat = pdfInputFormat(openPdf, noPageIsOneImage);

// Page 0 opens no page yet; advance() and then takePage() open one.
PdfReader::PdfReader(
    std::unique_ptr<host::InputFile> file, std::uint32_t page, host::Threshold threshold)
    : document_(std::make_shared<PdfDocument>(std::move(file)))
    , threshold_(threshold)
{
    if (page != 0)
        open(page);
}

// The document was opened elsewhere and may have been read from already, so the warnings it holds
// by now are left out of this reader's own.
PdfReader::PdfReader(
    std::shared_ptr<PdfDocument> document, std::uint32_t page, host::Threshold threshold)
    : document_(std::move(document))
    , threshold_(threshold)
    , firstWarning_(document_->warningCount())
{
    if (page != 0)
        open(page);
}

// Moves the number only. The image, its size and its rows stay those of the page before until
// takePage() opens the new one. Returns false, with the number unchanged, on the last page.
bool PdfReader::advance()
{
    if (pageNumber_ >= document_->pageCount())
        return false;
    ++pageNumber_;
    return true;
}

void PdfReader::takePage()
{
    resetPage();
    open(pageNumber_);
}

// Puts back each member that open() and the reading of rows fill, so a field added for a page has
// to be reset here too, or it carries over to the next page.
void PdfReader::resetPage()
{
    // Goes first: the rows are read through the document and samples_, which are reset or used
    // again below. A document still held busy would also make page() in open() throw DocumentBusy.
    qpdfRows_.reset();
    qpdfEnded_ = false;
    image_ = {};
    info_ = {};
    warnings_.clear();
    filters_.clear();
    road_ = Road::Qpdf;
    samples_.reset();
    blackIs1_ = false;
    k_ = 0;
    endOfLine_ = false;
    byteAlign_ = false;
    globals_ = QPDFObjectHandle();
    loaded_ = false;
    coded_.clear();
    g4Done_ = 0;
    g4Decoder_.reset();
    group3_.reset();
    jbig2_.reset();
    sampleRow_.clear();
    rowsRead_ = 0;
    // Warnings raised for earlier pages are not reported again for the next one.
    firstWarning_ = document_->warningCount();
}

// The row reader is ended by hand before the members it was made from, whatever their order of
// declaration.
PdfReader::~PdfReader() { qpdfRows_.reset(); }

// Finds the page's one image, takes its size and density, then settles how its data is to be
// decoded. No image data is loaded here: that waits for readG4() or readRows(), so an image that
// cannot be handled is refused before its data is decoded.
void PdfReader::open(std::uint32_t page)
{
    pageNumber_ = page;
    const host::Threshold threshold = threshold_;
    try {
        QPDFPageObjectHelper helper = document_->page(page);
        try {
            image_ = findPageImage(helper);
        } catch (const NotOneImage& e) {
            throw PageNotOneImage(
                "page " + std::to_string(page) + " is not one image: " + e.what());
        }
        info_.width = image_.width;
        info_.height = image_.height;
        info_.resolution = host::Resolution { static_cast<float>(image_.rowDensity),
            static_cast<float>(image_.columnDensity), false, false };
        info_.tiffOrientation = calsformat::tiffOrientation(image_.orientation);
        warnings_ = image_.warnings;
        QPDFObjectHandle dictionary = image_.dictionary;
        samples_.emplace(
            dictionary, helper.getAttribute("/Resources", false), image_.width, threshold);
        chooseRoad(dictionary);
        // The codings decoded here give one bit a pel, and nextCodedRow() hands toBits() a row of
        // just rowBytes() bytes. An image 1728 wide with one 8-bit component needs 1728 bytes a
        // row where one bit a pel gives 216, so it is refused. filters_ is not empty here, as each
        // road but Qpdf comes from a last filter.
        if (road_ != Road::Qpdf && samples_->rowBytes() != rowBytes())
            throw host::FileError("is a PDF image of " + std::to_string(samples_->components())
                + " components of " + std::to_string(samples_->bitsPerComponent())
                + " bits coded by " + filters_.back().name + ", which codes one bit a pel");
    } catch (const PageNotOneImage&) {
        // Thrown on as it is, because throwAsFileError() would make it a plain host::FileError and
        // a caller could no longer tell this case from a damaged file.
        throw;
    } catch (const std::exception& e) {
        throwAsFileError(e);
    }
}

// Fills filters_ from the image's dictionary, refuses what cannot be decoded, and sets road_ by
// the last filter: CCITT goes to CopyG4, G4 or G3, JBIG2 to Jbig2, and anything else accepted (no
// filter, general filters only, or DCT) to Qpdf.
void PdfReader::chooseRoad(QPDFObjectHandle dictionary)
{
    QPDFObjectHandle filter = dictionary.getKey("/Filter");
    QPDFObjectHandle parameters = dictionary.getKey("/DecodeParms");
    // No /Filter gives an empty list and an array its items; any other value stands as a list of
    // one, which the name check below refuses unless it is a name.
    std::vector<QPDFObjectHandle> names = filter.isArray() ? filter.getArrayAsVector()
        : filter.isNull()                                  ? std::vector<QPDFObjectHandle> {}
                                                           : std::vector { filter };
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!names[i].isName())
            throw host::FileError("has an image whose /Filter is not a name");
        // Pairs parameters with filters by position. An array shorter than the filters gives null
        // for the rest, and a lone dictionary belongs to the first filter only: with [/FlateDecode
        // /CCITTFaxDecode] it goes to Flate, and the CCITT coding falls back on its defaults.
        QPDFObjectHandle p = parameters.isArray()
            ? (static_cast<int>(i) < parameters.getArrayNItems()
                    ? parameters.getArrayItem(static_cast<int>(i))
                    : QPDFObjectHandle::newNull())
            : i == 0 ? parameters
                     : QPDFObjectHandle::newNull();
        filters_.push_back({ names[i].getName(), p });
    }
    for (std::size_t i = 0; i < filters_.size(); ++i) {
        // Filters are listed in the order they are undone, so an image coding must come last:
        // [/ASCII85Decode /DCTDecode] passes, [/DCTDecode /FlateDecode] is refused.
        const std::string& name = filters_[i].name;
        const bool last = i + 1 == filters_.size();
        if (kGeneralFilters.contains(name)
            || (last && (name == kDct || name == kCcitt || name == kJbig2)))
            continue;
        if (name == kJpx)
            throw host::FileError("has an image coded in JPEG 2000 (/JPXDecode), which this host "
                                  "does not decode; convert it to another coding first");
        if (name == kDct || name == kCcitt || name == kJbig2)
            throw host::FileError("has an image whose filters " + filter.unparse()
                + " apply another after the image coding " + name);
        throw host::FileError(
            "has an image of the filter " + name + ", which this host does not decode");
    }
    const bool masked = dictionary.hasKey("/SMask") || dictionary.hasKey("/Mask");
    const std::string last = filters_.empty() ? std::string() : filters_.back().name;

    if (last == kCcitt) {
        QPDFObjectHandle p = filters_.back().parameters;
        // The sign of /K tells the coding: below 0 is Group 4, and 0 (also the default) or above
        // is Group 3.
        k_ = integer(p, "/K", 0);
        blackIs1_ = flag(p, "/BlackIs1");
        endOfLine_ = flag(p, "/EndOfLine");
        byteAlign_ = flag(p, "/EncodedByteAlign");
        const long long columns = integer(p, "/Columns", kDefaultColumns);
        const long long rows = integer(p, "/Rows", 0);
        // Rows are decoded at info_.width, so the coding must state the same width. Without
        // /Columns it states 1728, and only an image of that width passes.
        if (columns != info_.width)
            throw host::FileError("has a Group " + std::string(k_ < 0 ? "4" : "3")
                + " image whose /Columns " + std::to_string(columns) + " is not its /Width "
                + std::to_string(info_.width));
        QPDFObjectHandle decode = dictionary.getKey("/Decode");
        QPDFObjectHandle mask = dictionary.getKey("/ImageMask");
        // Only an absent /Decode or exactly [0 1] leaves the sample values as they are.
        const bool plainDecode = decode.isNull()
            || (decode.isArray() && decode.getArrayNItems() == 2
                && decode.getArrayItem(0).isNumber()
                && decode.getArrayItem(0).getNumericValue() == 0
                && decode.getArrayItem(1).isNumber()
                && decode.getArrayItem(1).getNumericValue() == 1);
        QPDFObjectHandle bits = dictionary.getKey("/BitsPerComponent");
        // Copying hands on the coded bytes undecoded, so nothing may change what they mean: no
        // inverted colours, no mask, no row alignment or end-of-line codes, and no row count at
        // odds with /Height (0 means none stated). An image that misses one condition, say one
        // with /BlackIs1 true, is decoded on the G4 road, where toBits() sees its samples.
        const bool copied = k_ < 0 && bits.isInteger() && bits.getIntValue() == 1
            && dictionary.getKey("/ColorSpace").isNameAndEquals("/DeviceGray")
            && !(mask.isBool() && mask.getBoolValue()) && !masked && plainDecode && !blackIs1_
            && !endOfLine_ && !byteAlign_ && (rows == 0 || rows == info_.height);
        if (k_ < 0 && byteAlign_)
            throw host::FileError("has Group 4 image data with /EncodedByteAlign true (each row "
                                  "on a byte), which this host does not decode");
        road_ = copied ? Road::CopyG4 : k_ < 0 ? Road::G4 : Road::G3;
    } else if (last == kJbig2) {
        road_ = Road::Jbig2;
        QPDFObjectHandle p = filters_.back().parameters;
        // The globals are optional: any other value leaves globals_ null, and the page is decoded
        // with empty ones.
        if (p.isDictionary() && p.getKey("/JBIG2Globals").isStream())
            globals_ = p.getKey("/JBIG2Globals");
    } else {
        road_ = Road::Qpdf;
    }
    if (masked && road_ != Road::CopyG4)
        throw host::FileError(std::string("has an image with a ")
            + (dictionary.hasKey("/SMask") ? "soft mask (/SMask)" : "mask (/Mask)")
            + ", which this host does not apply; flatten it first");
}

// Gives the data still in its image coding, with the filters before that coding undone, at most
// `limit` bytes of it; `more` tells that there was more. Needs at least one filter, as the last is
// taken to be the image coding: readRows() does not come here on the Qpdf road.
std::string PdfReader::codedData(std::size_t limit, bool& more)
{
    std::vector<Filter> before(filters_.begin(), filters_.end() - 1);
    // An inline image has no stream object; its bytes are in image_.inlineData.
    const bool inlined = !image_.stream.isStream();
    if (!inlined && before.empty()) {
        StreamData data = streamBytes(image_.stream, limit, qpdf_dl_none, "image data");
        more = data.more;
        return std::move(data.bytes);
    }
    // The filters before the image coding are applied by libqpdf to a stream of the stored
    // bytes that names only them.
    std::string stored;
    if (inlined) {
        stored = image_.inlineData;
    } else {
        // These bytes are still under the earlier filters, whose output may be longer or shorter,
        // so `limit` does not apply to them; the general cap does.
        StreamData data
            = streamBytes(image_.stream, host::kMaxHeldImageBytes, qpdf_dl_none, "image data");
        if (data.more)
            throw host::FileError("has more than " + std::to_string(host::kMaxHeldImageBytes >> 20)
                + " MiB of coded image data, more than this host holds");
        stored = std::move(data.bytes);
    }
    if (before.empty()) {
        // Must be told before the resize, which makes the size fit the limit.
        more = stored.size() > limit;
        stored.resize(std::min(stored.size(), limit));
        return stored;
    }
    QPDFObjectHandle stream = document_->qpdf().newStream(stored);
    QPDFObjectHandle names = QPDFObjectHandle::newArray();
    QPDFObjectHandle parameters = QPDFObjectHandle::newArray();
    for (Filter f : before) {
        names.appendItem(QPDFObjectHandle::newName(f.name));
        // A null holds the place of a filter without parameters, so both arrays stay in step.
        parameters.appendItem(
            f.parameters.isDictionary() ? f.parameters : QPDFObjectHandle::newNull());
    }
    stream.getDict().replaceKey("/Filter", names);
    stream.getDict().replaceKey("/DecodeParms", parameters);
    // The specialized level is needed for /RunLengthDecode, which libqpdf does not undo at the
    // generalized one.
    StreamData data = streamBytes(stream, limit, qpdf_dl_specialized, "image data");
    more = data.more;
    return std::move(data.bytes);
}

// Fills coded_ once a page, at the first read. loaded_ and not coded_ tells whether this was done,
// because nextCodedRow() empties coded_ on the G3 and Jbig2 roads.
void PdfReader::loadCoded()
{
    if (loaded_)
        return;
    loaded_ = true;
    bool more = false;
    if (road_ == Road::CopyG4 || road_ == Road::G4) {
        // Bytes past what any coding of the page takes are not worth reading.
        const std::uint64_t usable
            = host::G4StreamDecoder::maxCodedBytes(info_.width, info_.height);
        // The limit is the smaller of the two bounds, and that decides what `more` means. If
        // `usable` was the limit, the rest can add nothing to the image and a warning is enough;
        // if the cap was, bytes the image may need are cut off, and the page is refused.
        coded_
            = codedData(static_cast<std::size_t>(std::min(usable, host::kMaxHeldImageBytes)), more);
        if (more && usable <= host::kMaxHeldImageBytes)
            warnings_.push_back(
                "its Group 4 image data is far more than the image can take; only the first "
                + std::to_string(usable) + " bytes are read");
        else if (more)
            throw host::FileError("has more than " + std::to_string(host::kMaxHeldImageBytes >> 20)
                + " MiB of Group 4 image data, more than this host holds");
        return;
    }
    coded_ = codedData(static_cast<std::size_t>(host::kMaxHeldImageBytes), more);
    if (more)
        throw host::FileError("has more than " + std::to_string(host::kMaxHeldImageBytes >> 20)
            + " MiB of coded image data, more than this host holds");
}

// Hands out the coded bytes piece by piece, going on from g4Done_, and returns 0 once they are
// used up. g4Done_ never passes coded_.size(), so the subtraction cannot wrap.
std::size_t PdfReader::readG4(std::uint8_t* data, std::size_t length)
{
    try {
        loadCoded();
    } catch (const std::exception& e) {
        throwAsFileError(e);
    }
    const auto n
        = static_cast<std::size_t>(std::min<std::uint64_t>(length, coded_.size() - g4Done_));
    std::memcpy(data, coded_.data() + g4Done_, n);
    g4Done_ += n;
    return n;
}

void PdfReader::startQpdf()
{
    QPDFObjectHandle stream = image_.stream;
    // libqpdf decodes streams only, so an inline image's bytes are put into a new one. It takes
    // over /Filter and /DecodeParms, without which the bytes would be read as plain samples.
    if (!stream.isStream()) {
        stream = document_->qpdf().newStream(image_.inlineData);
        for (const char* key : { "/Filter", "/DecodeParms" })
            if (image_.dictionary.hasKey(key))
                stream.getDict().replaceKey(key, image_.dictionary.getKey(key));
    }
    const bool dct = !filters_.empty() && filters_.back().name == kDct;
    qpdfRows_ = std::make_unique<QpdfRows>(*document_, stream, *samples_, info_.height, !dct);
}

// Judges the decoding once no more rows come or the last one was read. An exception comes first,
// then a failure of the decoder, then missing rows, so the message gives the cause and not just
// the shortage. Data past the last row is only a warning.
void PdfReader::endQpdf()
{
    const QpdfRows::Outcome& outcome = qpdfRows_->outcome();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if (!outcome.piped.ok)
        throw host::FileError("has image data that cannot be decoded: " + outcome.piped.failure);
    // Widened to 64 bits before multiplying: 40000 bytes a row by 120000 rows is 4.8 billion, past
    // what 32 bits hold.
    const std::uint64_t stated = samples_->rowBytes() * std::uint64_t { info_.height };
    if (outcome.rows < info_.height)
        throw host::FileError("has image data that ends after " + std::to_string(outcome.rows)
            + " of its " + std::to_string(info_.height) + " rows: less than the "
            + std::to_string(stated)
            + " bytes its /Width, /Height, /BitsPerComponent and colour space state");
    // Keeps a later readRows() of 0 rows from adding the warning again.
    qpdfEnded_ = true;
    if (outcome.more)
        warnings_.push_back("its image data goes on past the " + std::to_string(stated)
            + " bytes its size states; the rest is not read");
}

// Decodes row rowsRead_ into sampleRow_ as the PDF filter would have given it, with the polarity
// that toBits() expects. Rows come in order, and the decoder is made at the first of them; the
// caller advances rowsRead_.
void PdfReader::nextCodedRow()
{
    const std::size_t bytes = rowBytes();
    if (sampleRow_.empty())
        sampleRow_.resize(bytes);
    std::uint8_t* row = sampleRow_.data();
    const std::uint32_t y = rowsRead_;
    // Each coding gives 1 for black; the filters' output has 0 for black unless /BlackIs1.
    bool invert = !blackIs1_;
    switch (road_) {
    case Road::CopyG4:
    case Road::G4:
        // The decoder reads from a span over coded_, not from a copy, so coded_ must stay as it is
        // while rows are decoded.
        if (!g4Decoder_)
            g4Decoder_ = std::make_unique<g4::Decoder>(info_.width,
                g4::memorySource(std::span(
                    reinterpret_cast<const std::uint8_t*>(coded_.data()), coded_.size())));
        if (const auto& decoded = g4Decoder_->decodeRow(row); !decoded)
            throw host::FileError("has Group 4 image data that does not decode to the "
                + std::to_string(info_.height) + " rows its /Height states: row "
                + std::to_string(y + 1) + ": " + decoded.text);
        break;
    case Road::G3:
        // Moves coded_ away: from here on the decoder alone has the data.
        if (!group3_)
            group3_ = std::make_unique<Group3Rows>(std::move(coded_), info_.width, info_.height,
                Group3Parameters { k_, endOfLine_, byteAlign_ });
        group3_->next(row);
        break;
    case Road::Jbig2:
        if (!jbig2_) {
            std::string globals;
            if (globals_.isStream()) {
                StreamData data = streamBytes(
                    globals_, host::kMaxHeldImageBytes, qpdf_dl_specialized, "JBIG2 globals");
                if (data.more)
                    throw host::FileError("has more than "
                        + std::to_string(host::kMaxHeldImageBytes >> 20)
                        + " MiB of JBIG2 globals, more than this host holds");
                globals = std::move(data.bytes);
            }
            // coded_ is emptied right after, so the page must not refer to it once it is made.
            jbig2_ = std::make_unique<Jbig2Page>(coded_, globals, info_.width, info_.height);
            coded_ = {};
        }
        std::memcpy(row, jbig2_->row(y), bytes);
        // The filter's output is the inverse of the page's 1 for black.
        invert = true;
        break;
    case Road::Qpdf:
        break;
    }
    // Turns every bit of the row: 0xF0, four black pels and four white, becomes 0x0F. Padding bits
    // after the last pel are turned as well.
    if (invert)
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = static_cast<std::uint8_t>(~row[i]);
}

// Writes `count` rows of rowBytes() bytes each to `rows`, going on from the last call. On the Qpdf
// road the rows come from QpdfRows; on the others each is decoded to sampleRow_ and turned to
// bits.
void PdfReader::readRows(std::uint8_t* rows, std::uint32_t count)
{
    // Written as a subtraction because rowsRead_ + count could overflow; rowsRead_ never passes
    // the height. With 90 of 100 rows read, 10 more are given and 11 throw.
    if (count > info_.height - rowsRead_)
        throw host::FileError("asked for rows past the end of the image");
    try {
        const std::size_t bytes = rowBytes();
        if (road_ == Road::Qpdf) {
            if (!qpdfRows_)
                startQpdf();
            const std::uint32_t got = qpdfRows_->read(rows, count);
            rowsRead_ += got;
            // Fewer rows than asked means the data ended or failed, and endQpdf() throws the
            // reason. It is also called after the last row, since an error or excess data may show
            // only there.
            if (got < count || (rowsRead_ == info_.height && !qpdfEnded_))
                endQpdf();
            return;
        }
        loadCoded();
        // rowsRead_ moves with each row, as nextCodedRow() takes its row number from it.
        for (std::uint32_t i = 0; i < count; ++i, ++rowsRead_) {
            nextCodedRow();
            samples_->toBits(sampleRow_.data(), rows + bytes * i);
        }
    } catch (const std::exception& e) {
        throwAsFileError(e);
    }
}

// The page's own warnings come first, then those libqpdf added since firstWarning_: with 3 stored
// then and 5 now, the fourth and fifth. If 20 were stored already, index 20 is the line that
// counts those left out, when there is one.
std::vector<std::string> PdfReader::warnings() const
{
    std::vector<std::string> all = warnings_;
    const std::vector<std::string> libqpdf = document_->warnings();
    all.insert(all.end(),
        libqpdf.begin() + static_cast<std::ptrdiff_t>(std::min(firstWarning_, libqpdf.size())),
        libqpdf.end());
    return all;
}

} // namespace pdf
