#include "ReadingBatch.h"

#include <zbfiler/host/FileError.h>
#include <zbfiler/host/StandardStream.h>

#include <algorithm>
#include <string>

namespace zbhost {

ReadingBatch openReading(const ReadInputs& given, const ReadingCommand& command, std::ostream& err)
{
    ReadingBatch batch;
    if (given.files.empty() && !given.filesFrom) {
        err << "zbhost: " << command.name << " takes " << command.takes
            << ", or --files-from LIST\n";
        batch.status = kExitMisuse;
        return batch;
    }
    // The standard input can be read once: as one file, or as the list.
    const auto stdinFiles
        = std::count(given.files.begin(), given.files.end(), host::kStandardStream);
    if (stdinFiles > 1 || (stdinFiles == 1 && given.filesFrom == host::kStandardStream)) {
        err << "zbhost: - (the standard input) can be read once: as one file, or as the "
               "--files-from list\n";
        batch.status = kExitMisuse;
        return batch;
    }
    BatchInputs::Options options;
    options.paths = given.files;
    options.listFile = given.filesFrom;
    options.listDelimiter = given.nullSeparated ? '\0' : '\n';
    options.selection = command.selection;
    auto inputs = std::make_unique<BatchInputs>(std::move(options));
    DescriptorShares shares;
    try {
        inputs->open();
        // Shared after the list is open: its descriptor is one of those the workers must leave.
        shares = shareDescriptors(given.jobs, command.descriptorsPerWorker, false);
    } catch (const host::FileError& e) {
        err << "zbhost: " << e.what() << '\n';
        batch.status = kExitFailed;
        return batch;
    }
    batch.inputs = std::move(inputs);
    batch.workers = shares.workers;
    return batch;
}

} // namespace zbhost
