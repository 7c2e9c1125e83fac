// The one way in for a file from outside (the removable medium, the virtual board's picture
// files): opened once, without waiting and judged by what was opened, then read into memory
// within a bound. Everything the caller decides afterwards it decides from these bytes, so a
// second writer cannot swap the file between a check and a use.
#pragma once
#include <cstddef>
#include <string>

enum class read_refusal {
    none,        // read whole, within the bound
    missing,     // nothing at the path
    not_regular, // a directory, FIFO, device or socket (or a link to one): never read, so a
                 // FIFO without a writer cannot block
    too_large,   // more than the bound: only the bound + 1 bytes were read
    unreadable,  // the open or a read failed otherwise (no permission, an I/O error)
    // The machine's state, not the file's: the caller reports the resource, never the file.
    no_descriptor, // no descriptor left to open it (the process's or the system's limit)
    no_memory,     // no memory for its bytes
};

// Reads the regular file at host path `path` into `bytes`: at most `max_bytes` + 1 bytes, so a
// longer file shows as too large without being read whole. `bytes` holds what was read, even
// when the answer is too_large (a caller may show its start).
read_refusal read_bounded(const std::string& path, size_t max_bytes, std::string* bytes);
