#pragma once
/// The output names a batch has given out, each with the input it went to, so that a second
/// input of the same output name fails instead of overwriting the first. Both texts are kept
/// end to end in large blocks and looked up by hash: a name costs its bytes and a few dozen
/// more, and finding one takes the same time however many there are.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zbhost {

class ClaimedNames {
public:
    /// The input an output name went to first.
    struct Claim {
        std::string label; // as messages name it: the path, or "path, page N"
        std::string path; // the input's file
    };

    /// Gives `name` to input `label` of the file `path` (`label` begins with `path` where it
    /// can, which then costs nothing more); when it already went to another, that input.
    std::optional<Claim> claim(
        std::string_view name, std::string_view label, std::string_view path);

private:
    struct Claimant {
        std::string_view label;
        std::string_view path;
    };

    std::string_view keep(std::string_view text);

    static constexpr std::size_t kBlockSize = 64 * 1024;

    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = kBlockSize; // of the last block
    std::unordered_map<std::string_view, Claimant> claimed_;
};

} // namespace zbhost
