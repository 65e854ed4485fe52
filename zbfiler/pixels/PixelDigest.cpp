// SHA-256 of the canonical PBM form, through libcrypto.

#include "PixelDigest.h"

#include "UprightRows.h"
#include <zbfiler/host/FileError.h>

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace pixels {

// A libcrypto context takes in the PBM header when the digest is constructed, then each row with
// its pad bits cleared, and hex() closes it. rowsLeft_ counts down from the height, so surplus
// rows and an early hex() both throw std::logic_error. Context owns the libcrypto handle and frees
// it even when the constructor throws.
struct PixelDigest::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

PixelDigest::PixelDigest(std::uint32_t width, std::uint32_t height)
    : context_(std::make_unique<Context>())
    , width_(width)
    , rowsLeft_(height)
    , row_(std::make_unique<std::uint8_t[]>(rowBytes(width)))
{
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw host::FileError("libcrypto cannot start a SHA-256 digest");
    const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    EVP_DigestUpdate(context_->md, header.data(), header.size());
}

// Defined here because unique_ptr needs the complete Context to delete it.
PixelDigest::~PixelDigest() = default;

void PixelDigest::addRow(const std::uint8_t* row)
{
    if (rowsLeft_ == 0)
        throw std::logic_error("more rows than the image has");
    --rowsLeft_;
    const std::size_t n = rowBytes(width_);
    std::memcpy(row_.get(), row, n);
    // Width 37 takes 5 bytes with 5 pels in the last, so the mask is 0xF8 and the low 3 bits
    // become 0.
    if (width_ % 8 != 0)
        row_[n - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width_ % 8));
    EVP_DigestUpdate(context_->md, row_.get(), n);
}

std::string PixelDigest::hex()
{
    if (rowsLeft_ != 0)
        throw std::logic_error("the digest was asked for before the last row");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // This ends the context, so hex() is for one call only.
    EVP_DigestFinal_ex(context_->md, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

} // namespace pixels
