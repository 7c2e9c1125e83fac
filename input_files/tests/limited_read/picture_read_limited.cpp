// Reads one camera view the one way in, as grey, under a limit of address space set as it starts:
// the address space the process holds then, plus the MiB given. A process started afresh for
// each read, so that nothing a test did before (memory freed into the heap, the arenas of threads
// that ran) gives the read room that the limit does not show. Its exit status says what the read
// came to (limited_read.h).
//
//   picture_read_limited FILE MIB
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "limited_read.h"

namespace {

// The address space the process holds now, in bytes.
unsigned long address_space()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    unsigned long kib = 0;
    while (status >> key)
        if (key == "VmSize:" && status >> kib)
            break;
    return kib << 10;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return OTHER;
    const std::string file = argv[1];
    const rlim_t room = address_space() + (std::strtoul(argv[2], nullptr, 10) << 20);
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return OTHER;
    return read_view(file);
}
