// Writes the seed corpus of the firmware fuzz target into a fresh folder:
//   firmware_fuzz_corpus DIR     (DIR is emptied first)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fuzz/firmware_seed_corpus.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: firmware_fuzz_corpus DIR\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path directory = argv[1];
    std::error_code error;
    // Both calls share error, and the second clears it on success, so only a failure to create the
    // folder stops the program.
    fs::remove_all(directory, error);
    fs::create_directories(directory, error);
    if (error) {
        std::fprintf(stderr, "firmware_fuzz_corpus: cannot create %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    int index = 0;
    for (const std::vector<uint8_t>& file : tarv::fuzz::firmwareSeedCorpus()) {
        // Files are numbered seed-0.bin, seed-1.bin and so on in the order the corpus returns
        // them.
        const fs::path path = directory / ("seed-" + std::to_string(index++) + ".bin");
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        // flush returns the stream, whose failure state also covers a failed open or write before
        // it.
        if (!out.flush()) {
            std::fprintf(stderr, "firmware_fuzz_corpus: cannot write %s\n", path.string().c_str());
            return 1;
        }
    }
    std::printf("%d seed files in %s\n", index, argv[1]);
    // An empty corpus exits 1, since firmwareSeedCorpus skips any seed that fails to build.
    return index > 0 ? 0 : 1;
}
