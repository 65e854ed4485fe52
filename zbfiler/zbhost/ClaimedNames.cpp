/*
 * Hands each output name to the first input that claims it and tells a later claimant which that
 * was; the map holds only views, so blocks_ must keep each text before it is entered.
 */
#include "ClaimedNames.h"

#include <cstring>

namespace zbhost {

std::optional<ClaimedNames::Claim> ClaimedNames::claim(
    std::string_view name, std::string_view label, std::string_view path)
{
    const auto found = claimed_.find(name);
    if (found != claimed_.end())
        return Claim { std::string(found->second.label), std::string(found->second.path) };
    const auto keptName = keep(name);
    const auto keptLabel = keep(label);
    const auto keptPath = label.starts_with(path) ? keptLabel.substr(0, path.size()) : keep(path);
    claimed_.emplace(keptName, Claimant { keptLabel, keptPath });
    return std::nullopt;
}

std::string_view ClaimedNames::keep(std::string_view text)
{
    if (text.empty())
        return {};
    if (text.size() > kBlockSize / 4) {
        // A long text gets a block of its own, behind the one being filled.
        auto block = std::make_unique<char[]>(text.size());
        std::memcpy(block.get(), text.data(), text.size());
        const std::string_view kept(block.get(), text.size());
        // used_ counts the last block, so this one goes in before it; the views stay good because
        // only the pointers move.
        blocks_.insert(blocks_.end() - (blocks_.empty() ? 0 : 1), std::move(block));
        return kept;
    }
    // used_ starts at kBlockSize, so the first short text finds no room and makes a block.
    if (kBlockSize - used_ < text.size()) {
        blocks_.push_back(std::make_unique<char[]>(kBlockSize));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return { at, text.size() };
}

} // namespace zbhost
