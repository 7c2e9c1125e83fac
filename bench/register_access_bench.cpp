// Cost of one register access through the seam on the virtual board, against a plain volatile
// load of ordinary memory (what the same access costs on the board).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>

#include "hw/vtc_regs.h"
#include "plat/memdev.h"
#include "plat/regio.h"
#include "vboard/board.h"

namespace {

UINTPTR map_vtc_window()
{
    vb_settings s;
    s.realtime = false;
    s.media = "/tmp/vboard_bench_media";
    std::string error;
    if (!vboard_open(s, &error))
        return 0;
    int fd = mem_dev_open("/dev/mem", O_RDWR | O_SYNC);
    void* p = mem_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, VTC_PHYS_BASE);
    return p == MAP_FAILED ? 0 : reinterpret_cast<UINTPTR>(p);
}

void BM_SeamRegisterRead(benchmark::State& state)
{
    const UINTPTR base = map_vtc_window();
    if (!base) {
        state.SkipWithError("virtual board did not open");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(reg_read32(base + VTC_STATUS));
}
BENCHMARK(BM_SeamRegisterRead);

void BM_PlainVolatileRead(benchmark::State& state)
{
    volatile u32 word = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(word);
}
BENCHMARK(BM_PlainVolatileRead);

} // namespace
