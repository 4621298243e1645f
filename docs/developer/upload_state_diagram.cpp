// Writes the upload's state machine as a Graphviz file (the build renders it
// with dot): upload_state_diagram OUTPUT.dot
#include <cstdio>
#include <fstream>

#include "docs/developer/upload_state_dot.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: upload_state_diagram OUTPUT.dot\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << tarv::upload::uploadStateDot();
    out.close();
    if (!out) {
        // No half-written diagram is left for the build to take as made.
        std::fprintf(stderr, "upload_state_diagram: %s could not be written\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
