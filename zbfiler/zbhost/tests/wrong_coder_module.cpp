// A module that codes wrong on purpose, for the test of save --verify: the CALS module, loaded
// from ZBHOST_REAL_MODULE, with a writer that decodes the Group 4 data it is given, flips the
// first pel of the first row and codes the rows again before they go to the real writer. The
// file it writes is a good CALS file of an image one pel away from the one saved.

#include <zbfiler/g4/Decoder.h>
#include <zbfiler/g4/Encoder.h>
#include <zbfiler/hostapi/ZbFileAnalyzer.h>
#include <zbfiler/hostapi/ZbFileWriter.h>
#include <zbfiler/hostapi/ZbTags.h>

#include <dlfcn.h>
#include <vector>

#define WRONG_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef ZBHOST_REAL_MODULE
#error "ZBHOST_REAL_MODULE must name the CALS module"
#endif

namespace {

void* realModule()
{
    static void* handle = dlopen(ZBHOST_REAL_MODULE, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <typename Fn> Fn realEntry(const char* name)
{
    void* handle = realModule();
    return handle == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(handle, name));
}

class WrongWriter final : public ZbFileWriter {
public:
    explicit WrongWriter(ZbFileWriter* real)
        : real_(real)
    {
    }
    ~WrongWriter() override { delete real_; }
    int open(int mode) override { return real_->open(mode); }
    int setTag(Tag t, const std::uint32_t* value) override
    {
        if (t == tag::ImageWidth && value != nullptr)
            width_ = *value;
        if (t == tag::ImageLength && value != nullptr)
            height_ = *value;
        return real_->setTag(t, value);
    }
    int write(std::uint32_t ignored, const void* data, std::uint32_t length) override
    {
        if (length == 0)
            return real_->write(ignored, data, length);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        data_.insert(data_.end(), bytes, bytes + length);
        return 1;
    }
    void close() override
    {
        std::vector<std::uint8_t> coded;
        g4::Decoder decoder(width_, g4::memorySource(data_));
        g4::Encoder encoder(width_, [&](const std::uint8_t* piece, std::size_t n) {
            coded.insert(coded.end(), piece, piece + n);
            return true;
        });
        std::vector<std::uint8_t> row((std::size_t { width_ } + 7) / 8);
        for (std::uint32_t y = 0; y < height_ && decoder.decodeRow(row.data()); ++y) {
            if (y == 0)
                row[0] ^= 0x80; // the planted difference: one pel
            encoder.encodeRow(row.data());
        }
        encoder.finish();
        real_->write(0, coded.data(), static_cast<std::uint32_t>(coded.size()));
        real_->close();
    }
    int isReady() override { return real_->isReady(); }
    void flush() override { real_->flush(); }
    int lastError() override { return real_->lastError(); }
    int supportsTag(std::uint32_t t) override { return real_->supportsTag(t); }

private:
    ZbFileWriter* real_;
    std::uint32_t width_ = 0, height_ = 0;
    std::vector<std::uint8_t> data_;
};

class WrongAnalyzer final : public ZbFileAnalyzer {
public:
    explicit WrongAnalyzer(ZbFileAnalyzer* real)
        : real_(real)
    {
    }
    ~WrongAnalyzer() override { delete real_; }
    int identify(std::uint32_t ignored, const char* name) override
    {
        return real_->identify(ignored, name);
    }
    std::intptr_t formatInfo(std::uint32_t item) override { return real_->formatInfo(item); }
    ZbFileWriter* createWriter(ZbStream* stream) override
    {
        ZbFileWriter* real = real_->createWriter(stream);
        return real == nullptr ? nullptr : new WrongWriter(real);
    }
    const char* formatId() override { return real_->formatId(); }
    int formatFlags() override { return real_->formatFlags(); }
    const char* formatDescription() override { return real_->formatDescription(); }
    const char* const* fileExtensions() override { return real_->fileExtensions(); }
    const char* copyrightNotice() override { return real_->copyrightNotice(); }
    int queryTag(Tag t, void** result) override { return real_->queryTag(t, result); }
    int supportsDepth(std::uint32_t bits, std::uint32_t samples) override
    {
        return real_->supportsDepth(bits, samples);
    }
    int supportsSize(std::uint32_t w, std::uint32_t h) override
    {
        return real_->supportsSize(w, h);
    }
    int supportsCompression(std::uint32_t c) override { return real_->supportsCompression(c); }
    int supportsOrientation(std::uint32_t o) override { return real_->supportsOrientation(o); }

private:
    ZbFileAnalyzer* real_;
};

} // namespace

WRONG_EXPORT const char* moduleIdentify(int which)
{
    const auto identify = realEntry<ZbModuleIdentifyFn>("moduleIdentify");
    return identify == nullptr ? nullptr : identify(which);
}

WRONG_EXPORT ZbFileAnalyzer* newZbFileAnalyzer()
{
    const auto make = realEntry<ZbNewFileAnalyzerFn>("newZbFileAnalyzer");
    ZbFileAnalyzer* real = make == nullptr ? nullptr : make();
    return real == nullptr ? nullptr : new WrongAnalyzer(real);
}
