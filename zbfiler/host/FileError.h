#pragma once
/// The failure of one file's work: a message that says what went wrong, without the file's
/// name, which the caller puts in front ("zbhost: big.pbm: ...").

#include <stdexcept>
#include <string>

namespace host {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The text of `errno` value `error`.
std::string systemMessage(int error);

} // namespace host
