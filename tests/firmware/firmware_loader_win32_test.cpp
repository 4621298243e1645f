// Loading on Windows: the device names the system reserves.
#include <string>
#include <vector>

#include "loader_files.h"

namespace tarv::test {

std::vector<std::string> deviceFiles()
{
    return {"NUL"};
}

} // namespace tarv::test
