// The commit tarvfw was built from, read from the source tree at build time
// (cmake/BuildCommit.cmake): an abbreviated hash, or empty when the source
// was not a checkout of its own.
#pragma once

namespace tarv {

const char* buildCommit();

} // namespace tarv
