// The virtual board's self-check: built as stereo_demo until the application is in place. It
// drives the board through the same platform interfaces the system uses (the runtime is opened
// before main) and reports each step; status 0 when every step passed.
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <sys/mman.h>

#include "hw/iic_regs.h"
#include "hw/vdma_regs.h"
#include "hw/vtc_regs.h"
#include "plat/memdev.h"
#include "plat/ptime.h"
#include "runtime/hw_runtime.h"
#include "vendor/iic_driver.h"
#include "vendor/vdma_driver.h"
#include "vendor/vtc_driver.h"

namespace {

int failures = 0;

void report(const char* step, bool ok)
{
    std::printf("%-44s %s\n", step, ok ? "OK" : "FAILED");
    failures += ok ? 0 : 1;
}

UINTPTR map_window(int fd, u32 phys)
{
    void* p = mem_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, phys);
    return p == MAP_FAILED ? 0 : reinterpret_cast<UINTPTR>(p);
}

bool check_i2c(UINTPTR iic)
{
    u8 select[2] = {I2C_CHANNEL_EXPANDER, I2C_CHANNEL_EXPANDER};
    u8 reg = EXPANDER_REG_DIRECTION;
    u8 direction = 0;
    return XIic_DynInit(iic) == 0 && XIic_DynSend(iic, I2C_ADDR_MUX, select, 2, IIC_OPTION_STOP) == 2 &&
           XIic_DynSend(iic, I2C_ADDR_EXPANDER, &reg, 1, IIC_OPTION_REPEATED_START) == 1 &&
           XIic_DynRecv(iic, I2C_ADDR_EXPANDER, &direction, 1) == 1;
}

bool check_timing_controller(UINTPTR window)
{
    static XVtc vtc;
    XVtc_Config* config = XVtc_LookupConfig(0);
    if (!config || XVtc_CfgInitialize(&vtc, config, window) != 0)
        return false;
    XVtc_Signal mode{};
    mode.OriginMode = 1;
    mode.HFrontPorchStart = 3840;
    mode.HSyncStart = 3928;
    mode.HBackPorchStart = 3972;
    mode.HTotal = 4090;
    mode.V0FrontPorchStart = 1080;
    mode.V0SyncStart = 1083;
    mode.V0BackPorchStart = 1088;
    mode.V0Total = 1220;
    XVtc_SetGenerator(&vtc, &mode);
    XVtc_EnableGenerator(&vtc);
    XVtc_Signal seen{};
    seen.OriginMode = 1;
    XVtc_GetDetector(&vtc, &seen);
    return seen.HTotal == mode.HTotal && seen.V0Total == mode.V0Total;
}

// Both channels on the eight stores, then parked: after a second each works on its store.
bool check_video_dma(UINTPTR window)
{
    static XAxiVdma vdma;
    XAxiVdma_Config* config = XAxiVdma_LookupConfig(0);
    if (!config || XAxiVdma_CfgInitialize(&vdma, config, window) != 0)
        return false;
    for (u16 direction : {VDMA_DIR_WRITE, VDMA_DIR_READ}) {
        XAxiVdma_DmaSetup setup{};
        setup.VertSizeInput = 1080;
        setup.HoriSizeInput = 3840 * 2;
        setup.Stride = 8192;
        setup.EnableCircularBuf = 1;
        setup.EnableSync = 1;
        for (u32 k = 0; k < VDMA_MAX_FRAME_STORES; ++k)
            setup.FrameStoreStartAddr[k] = 0x20000000u + k * 0x1000000u;
        if (XAxiVdma_DmaConfig(&vdma, direction, &setup) != 0 ||
            XAxiVdma_DmaSetBufferAddr(&vdma, direction, setup.FrameStoreStartAddr) != 0 ||
            XAxiVdma_DmaStart(&vdma, direction) != 0)
            return false;
    }
    XAxiVdma_StartParking(&vdma, 7, VDMA_DIR_WRITE);
    XAxiVdma_StartParking(&vdma, 1, VDMA_DIR_READ);
    plat_sleep(1);
    return XAxiVdma_CurrFrameStore(&vdma, VDMA_DIR_WRITE) == 7 &&
           XAxiVdma_CurrFrameStore(&vdma, VDMA_DIR_READ) == 1;
}

} // namespace

int main()
{
    std::printf("Virtual board self-check\n");
    const int fd = mem_dev_open("/dev/mem", O_RDWR | O_SYNC);
    report("memory device", fd >= 0);
    if (fd < 0)
        return 1;
    const UINTPTR iic = map_window(fd, IIC_PHYS_BASE);
    const UINTPTR vtc = map_window(fd, VTC_PHYS_BASE);
    const UINTPTR vdma = map_window(fd, VDMA_PHYS_BASE);
    report("device windows", iic && vtc && vdma);
    if (!iic || !vtc || !vdma)
        return 1;
    void* buffer = sds_alloc_non_cacheable(36);
    report("runtime buffer", buffer != nullptr);
    sds_free(buffer);
    report("I2C controller, multiplexer, IO expander", check_i2c(iic));
    report("timing controller generator", check_timing_controller(vtc));
    report("video DMA channels and parking", check_video_dma(vdma));
    std::printf("%s\n", failures ? "Self-check FAILED" : "Self-check passed");
    return failures ? 1 : 0;
}
