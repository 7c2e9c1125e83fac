// Opening the runtime: what the system relies on before main.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "resources/parallel_backend.h"
#include "resources/resource_names.h"

#include "runtime/hw_runtime.h"
#include "runtime_internal.h"
#include "vboard/board.h"
#include "vboard/settings.h"

namespace {

constexpr int OPEN_FAILED_STATUS = 255; // status -1

[[noreturn]] void unable_to_open(const std::string& reason)
{
    std::fprintf(stderr, "%s\nERROR: unable to open xlnk\n", reason.c_str());
    std::exit(OPEN_FAILED_STATUS);
}

// Opens the board as the environment says; false with the reason in ERROR when it does not open,
// memory that runs short while it opens included.
bool open_board(std::string* error)
{
    bool opened = false;
    if (unless_out_of_memory([&] {
            // Before the board opens, as it runs the library's parallel loops.
            use_own_thread_pool();
            vb_settings settings;
            opened = vb_settings_from_env(&settings, error) && vboard_open(settings, error);
        }))
        return opened;
    *error = std::string("the virtual board cannot open: not enough ") + MEMORY;
    return false;
}

} // namespace

void sds_runtime_open()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    rt_install_signal_handlers();
    std::string error;
    if (!open_board(&error))
        unable_to_open(error);
    if (vb_fault("xlnk"))
        unable_to_open("injected fault xlnk: the runtime's driver does not open");
}

// The runtime opens after the program's static initialisation and before main. No constructor
// can promise that: constructors and dynamic initialisers of default priority run in link order,
// and any with a priority number runs before all of them. So executables that run as the system
// does are linked with --wrap=main (the runtime_boot target): the C start-up, which calls main
// once every initialiser has run, calls this instead. Test programs link this file without the
// wrap; for them main is not wrapped and __real_main stays unresolved (weak), never called.
extern "C" int __real_main(int argc, char** argv, char** envp) __attribute__((weak));

extern "C" int __wrap_main(int argc, char** argv, char** envp)
{
    sds_runtime_open();
    return __real_main(argc, argv, envp);
}
