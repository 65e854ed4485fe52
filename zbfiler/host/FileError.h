#pragma once
/// The failure of one file's work: a message that says what went wrong, without the file's
/// name, which the caller puts in front ("zbhost: big.pbm: ...").
///
/// How the libraries fail (host, calsread, pdf, pixels; g4 too where it can): a public call that
/// cannot do its work throws, and nothing it returns says that it failed.
/// - host::FileError for what goes wrong with a file or the system: a file that does not read,
///   a write or a module that fails. Its message completes a sentence that begins with the
///   file's shown name.
/// - std::bad_alloc when memory runs out.
/// - std::logic_error (std::invalid_argument) for a broken precondition: the caller's bug, never
///   a file's fault (a row after the last, a width of 0).
/// What a call returns is what it found: the faults that `check` finds in a file are its result,
/// not its failure, and warnings are returned beside a result. The module keeps its 1-or-0
/// answers, the host's contract, and ZbStream's methods answer the module as it asks.

#include <stdexcept>
#include <string>

namespace host {

class FileError : public std::runtime_error {
public:
    /// `errorNumber`: the errno value of the system call that failed, when one did.
    explicit FileError(const std::string& message, int errorNumber = 0)
        : std::runtime_error(message)
        , errorNumber_(errorNumber)
    {
    }

    /// The errno value behind the failure, or 0: for a caller that words it for what the file
    /// was for, or that tells one cause from another.
    int errorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_ = 0;
};

/// The text of `errno` value `error`.
std::string systemMessage(int error);

} // namespace host
