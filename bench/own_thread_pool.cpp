// The benchmarks time the system's work as the system's process runs it: the library's loops on
// the system's own pool (handed over before anything runs, as the runtime's open does).
#include "resources/parallel_backend.h"

namespace {

const bool own_pool = (use_own_thread_pool(), true);

} // namespace
