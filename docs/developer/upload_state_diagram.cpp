// Writes the upload's state machine as a Graphviz file (the build renders it
// with dot): upload_state_diagram OUTPUT.dot
#include <cstdio>
#include <string>

#include "docs/developer/upload_state_dot.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: upload_state_diagram OUTPUT.dot\n");
        return 2;
    }
    const std::string dot = tarv::upload::uploadStateDot();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(dot.data(), 1, dot.size(), out) == dot.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "%s: could not be written whole\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
