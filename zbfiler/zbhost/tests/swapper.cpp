// Another user's attack on an output in a folder both may write: changes what stands at NAME
// over and over, as fast as it can, so that a writer that checks the name and then uses it by
// its path meets what it did not check. Stops once STOP exists, or after a minute at most.
//
//   zbhost_swapper STOP appear NAME TARGET...     nothing, then a link to the next TARGET
//   zbhost_swapper STOP exchange NAME TARGET...   a file of the swapper's, then a link to the
//                                                  next TARGET, each swap one atomic rename
//
// What a writer puts at NAME and the swapper may not move (a file in a sticky folder) stops
// the swaps until it is gone; a swap that finds nothing to exchange makes the file again.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: zbhost_swapper STOP appear|exchange NAME TARGET...\n");
        return 2;
    }
    const char* stop = argv[1];
    const bool exchange = std::strcmp(argv[2], "exchange") == 0;
    const std::string name = argv[3];
    const std::vector<std::string> targets(argv + 4, argv + argc);
    // For exchange: a link to each target beside NAME, swapped in and out of it.
    std::vector<std::string> links;
    for (std::size_t i = 0; exchange && i < targets.size(); ++i) {
        links.push_back(name + ".swap" + std::to_string(i));
        ::unlink(links.back().c_str());
        ::symlink(targets[i].c_str(), links.back().c_str());
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (std::size_t round = 0;; ++round) {
        if (round % 256 == 0
            && (::access(stop, F_OK) == 0 || std::chrono::steady_clock::now() > end))
            break;
        const std::size_t k = round % targets.size();
        if (!exchange) {
            ::symlink(targets[k].c_str(), name.c_str());
            ::unlink(name.c_str());
            continue;
        }
        if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, links[k].c_str(), RENAME_EXCHANGE) != 0) {
            // Nothing there (the test took it away, maybe with a link in it), or the writer's
            // own file: the links are made again, and the file.
            for (std::size_t i = 0; i < links.size(); ++i) {
                ::unlink(links[i].c_str());
                ::symlink(targets[i].c_str(), links[i].c_str());
            }
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, links[k].c_str(), RENAME_EXCHANGE);
    }
    for (const auto& link : links)
        ::unlink(link.c_str());
    return 0;
}
