// zbhost check: validates CALS files and says what each holds, in words or as JSON Lines.

#include "Commands.h"

#include "BatchInputs.h"
#include "HeaderFields.h"
#include "JsonLine.h"
#include "Progress.h"
#include "ReadingBatch.h"
#include <zbfiler/calsread/CalsReader.h>
#include <zbfiler/host/ShownPath.h>

#include <atomic>
#include <mutex>
#include <sstream>

namespace zbhost {

namespace {

// Under a low open-file limit fewer workers: each holds the file it checks, and its header
// read again for --json.
const ReadingCommand kCheck { "check", "CALS files or folders", kCalsInputs, 2 };

// The file's line of `check --json`: the same names as in save's --report where they mean the
// same.
std::string jsonLine(const std::string& path, const calsread::CheckResult& result,
    const std::vector<calsread::BrokenRule>& broken, bool digest)
{
    JsonLine line;
    line.string("file", path).boolean("valid", result.valid);
    if (result.valid)
        line.null("problem");
    else
        line.string("problem", result.error);
    line.strings("warnings", result.warnings);
    JsonLine header;
    for (const auto& [keyword, value] : headerFields(result.headerBytes))
        header.string(keyword, value);
    line.raw("header", header.text());
    // A header that reads gives its numbers, though the data after it may be broken.
    const calsread::CalsHeader& h = result.header;
    if (h.width != 0) {
        line.number("width", std::uint64_t { h.width })
            .number("height", std::uint64_t { h.height })
            .number("dpi", std::uint64_t { h.density })
            .number("orientation", std::uint64_t { h.orientation })
            .number("data_bytes", result.dataBytes);
    }
    if (digest) {
        if (result.pixelsSha256.empty())
            line.null("pixels_sha256");
        else
            line.string("pixels_sha256", result.pixelsSha256);
    }
    if (!broken.empty()) {
        std::vector<std::string> names;
        for (const auto& rule : broken)
            names.emplace_back(rule.name);
        line.strings("rules_broken", names);
    }
    return line.text();
}

// The line of `check --json` for a file passed over: no verdict, the reason.
std::string ignoredLine(const BatchInput& input)
{
    return JsonLine()
        .string("file", input.path)
        .string("status", "ignored")
        .string("message", input.ignored)
        .text();
}

// The file's lines of the plain check: one to `out` for a valid file, else its first error, and
// its warnings, for stderr.
void textLines(const std::string& path, const calsread::CheckResult& result,
    const std::vector<calsread::BrokenRule>& broken, std::string& out, std::string& err)
{
    // How to get a file that a strict reader takes from one that save reads.
    const std::string shown = host::shownPath(path);
    std::string repair = "zbhost save ";
    for (const auto& keyword : result.unwritableFields)
        repair += "--field " + keyword + "=NONE ";
    repair += shown + " FIXED.cal";
    if (!result.valid) {
        std::string how;
        if (result.repairable)
            how = "; save and extract read it, and " + repair + " writes a valid copy";
        else if (result.firstRowsSaved != 0)
            how = "; save reads its first " + std::to_string(result.firstRowsSaved)
                + " rows, as other readers do, and " + repair + " writes a valid copy of them";
        err = "zbhost: " + shown + ": " + result.error + how + "\n";
        const bool firstShown = !broken.empty() && result.error.starts_with(broken.front().text);
        for (std::size_t i = firstShown ? 1 : 0; i < broken.size(); ++i)
            err += "zbhost: " + shown + ": " + broken[i].text + "\n";
        return;
    }
    for (const auto& warning : result.warnings)
        err += "zbhost: " + shown + ": warning: " + warning + "\n";
    if (!result.warnings.empty())
        err += "zbhost: " + shown + ": warning: " + repair
            + " writes a copy without these faults\n";
    const calsread::CalsHeader& h = result.header;
    std::ostringstream line;
    line << shown << ": CALS Type I, " << h.width << " x " << h.height << " pels, " << h.density
         << " dpi, rorient " << calsread::orientationText(h.orientation) << " (orientation "
         << h.orientation << "), " << result.dataBytes << " data bytes";
    if (!result.pixelsSha256.empty())
        line << ", pixels_sha256 " << result.pixelsSha256;
    line << '\n';
    out = line.str();
}

} // namespace

int runCheck(const CheckCommand& command, std::ostream& out, std::ostream& err)
{
    const ReadingBatch reading = openReading(command, kCheck, err);
    if (!reading.inputs)
        return reading.status;
    BatchInputs& inputs = *reading.inputs;

    // A single file says what it holds and no more; a batch adds its summary.
    const bool batch = inputs.total() != std::optional<std::size_t>(1);
    std::mutex taking, printing;
    std::atomic<std::size_t> valid { 0 }, warned { 0 }, invalid { 0 };
    Progress progress(inputs.total(), err);
    const auto work = [&] {
        for (;;) {
            std::optional<BatchInput> input;
            {
                std::lock_guard lock(taking);
                input = inputs.next();
            }
            if (!input)
                return;
            if (!input->ignored.empty()) {
                // Counted in the summary; in JSON a line of its own, as save's report has.
                if (command.json) {
                    std::lock_guard lock(printing);
                    out << ignoredLine(*input) << '\n' << std::flush;
                }
                continue;
            }
            calsread::CheckResult result;
            if (!input->failure.empty())
                result.error = input->failure;
            else
                result = calsread::check(input->path, { .digest = command.digest });
            // A file a strict reader takes may still break what the receiver demands.
            const auto broken = calsread::brokenRules(result, command.requirements);
            if (result.valid && !broken.empty()) {
                result.valid = false;
                result.error = broken.front().text;
            }
            if (!result.valid && !input->hint.empty())
                result.error += "; " + input->hint;
            (result.valid ? result.warnings.empty() ? valid : warned : invalid)++;
            std::string outText, errText;
            if (command.json)
                outText = jsonLine(input->path, result, broken, command.digest) + "\n";
            else
                textLines(input->path, result, broken, outText, errText);
            {
                std::lock_guard lock(printing);
                if (!errText.empty()) {
                    errText.pop_back();
                    progress.message(errText);
                }
                out << outText << std::flush;
            }
            progress.done(result.valid ? Progress::Outcome::Done : Progress::Outcome::Failed);
        }
    };
    runWorkers(reading.workers, inputs.total(), work);
    progress.end();

    const std::size_t checked = valid + warned + invalid;
    if (batch || command.json) {
        std::ostringstream summary;
        summary << "checked " << checked << (checked == 1 ? " file: " : " files: ") << valid
                << " valid, " << warned << " valid with warnings, " << invalid << " invalid";
        if (inputs.passedOver() != 0)
            summary << "; " << inputs.passedOver()
                    << (inputs.passedOver() == 1 ? " other file" : " other files")
                    << " passed over";
        if (command.json)
            err << "zbhost: " << summary.str() << '\n';
        else
            out << summary.str() << '\n';
    }
    if (!inputs.listError().empty()) {
        err << "zbhost: " << inputs.listError() << '\n';
        return kExitFailed;
    }
    return invalid == 0 ? kExitOk : kExitFailed;
}

int runCheck(const std::vector<std::string>& files, std::ostream& out, std::ostream& err)
{
    CheckCommand command;
    command.files = files;
    return runCheck(command, out, err);
}

} // namespace zbhost
