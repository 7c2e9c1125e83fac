// The virtual board's self-check: built as stereo_demo until the application is in place. It
// runs the system's driver bring-up on the board through the same interfaces the system uses
// (the runtime is opened before main) and reports each step; status 0 when every step passed.
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>

#include "adv7511_im.h"
#include "adv7611_edid_im.h"
#include "adv7611_im.h"
#include "hw/iic_regs.h"
#include "hw/vdma_regs.h"
#include "i2c_im.h"
#include "plat/memdev.h"
#include "plat/ptime.h"
#include "runtime/hw_runtime.h"
#include "vdma.h"
#include "vtc.h"

namespace {

// Index into vtc_resolutions shared by the timing controller, the video DMA sizes, the HDMI
// transmitter timing and the expected input timing, so all four steps work on one mode.
constexpr u8 OUTPUT_MODE = 10;
// Counted by report; main's exit status is 1 whenever this is non-zero.
int failures = 0;
vtc_t vtc;
vdma_t vdma;

bool report(const char* step, bool ok)
{
    std::printf("%-40s %s\n", step, ok ? "OK" : "FAILED");
    failures += ok ? 0 : 1;
    return ok;
}

// Maps one 4096-byte window at the physical address through the memory device and turns MAP_FAILED
// into 0, so callers can test the result as a boolean.
UINTPTR map_window(int fd, UINTPTR phys)
{
    void* p = mem_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                           static_cast<off_t>(phys));
    return p == MAP_FAILED ? 0 : reinterpret_cast<UINTPTR>(p);
}

bool timing_controller(int fd)
{
    XVtc_Config* config = XVtc_LookupConfig(0);
    // The config's BaseAddress is overwritten with the mapped address before CfgInitialize, so the
    // driver reaches registers through the mapping; a failed map gives 0 and stops the chain
    // before initialization.
    if (!config || !(config->BaseAddress = map_window(fd, config->BaseAddress)) ||
        XVtc_CfgInitialize(&vtc.inst, config, config->BaseAddress) != 0)
        return false;
    // Set on the same struct before vtc_init_gen is called on it.
    vtc.timing_sel = OUTPUT_MODE;
    vtc_init_gen(&vtc);
    return true;
}

bool video_dma(int fd)
{
    XAxiVdma_Config* config = XAxiVdma_LookupConfig(0);
    if (!config || !(config->BaseAddress = map_window(fd, config->BaseAddress)) ||
        XAxiVdma_CfgInitialize(&vdma.inst, config, config->BaseAddress) != 0)
        return false;
    vdma.fb_base = 0x20000000;
    vdma.fb_num = VDMA_MAX_FRAME_STORES;
    vdma.storage_res = {3840, 1200};
    vdma.tx_pix_bytes = vdma.rx_pix_bytes = 2;
    vdma.tx_timing.res = vdma.rx_timing.res = {vtc_resolutions[OUTPUT_MODE].hav,
                                               vtc_resolutions[OUTPUT_MODE].vav};
    // The receive channel is initialized only if the transmit channel succeeded.
    return vdma_tx_init(&vdma) == 0 && vdma_rx_init(&vdma) == 0;
}

// Both channels parked: a second later each works on its store.
bool parking()
{
    // Write channel parked on store 7, read channel on store 1; the one-second sleep comes before
    // the current stores are read back and compared.
    XAxiVdma_StartParking(&vdma.inst, 7, VDMA_DIR_WRITE);
    XAxiVdma_StartParking(&vdma.inst, 1, VDMA_DIR_READ);
    plat_sleep(1);
    return XAxiVdma_CurrFrameStore(&vdma.inst, VDMA_DIR_WRITE) == 7 &&
           XAxiVdma_CurrFrameStore(&vdma.inst, VDMA_DIR_READ) == 1;
}

} // namespace

int main()
{
    std::printf("Virtual board self-check\n");
    const int fd = mem_dev_open("/dev/mem", O_RDWR | O_SYNC);
    // A failed open skips the mapping, so a failed open and a failed map both end the check here
    // with status 1, before any other step runs.
    const UINTPTR iic = fd < 0 ? 0 : map_window(fd, IIC_PHYS_BASE);
    if (!report("memory device and I2C window", iic != 0))
        return 1;
    // Allocated and freed at once, only to show that the runtime can hand out a buffer.
    void* buffer = sds_alloc_non_cacheable(36);
    report("runtime buffer", buffer != nullptr);
    sds_free(buffer);
    report("I2C controller and IO expander", i2c_im_init(iic) == 0);
    report("HDMI receiver with EDID", adv7611_im_init(iic, adv7611_im_edid, 0) == 0);
    // Same table row feeds the transmitter timing, in the field order adv7511_timing_t takes, and
    // the input-timing comparison below.
    const vtc_timing_t& row = vtc_resolutions[OUTPUT_MODE];
    const adv7511_timing_t out = {row.hav, row.hfp, row.hsw, row.hbp, row.hsp,
                                  row.vav, row.vfp, row.vsw, row.vbp, row.vsp};
    report("HDMI transmitter", adv7511_im_init(iic, &out, 0x20, 0) == 0);
    report("timing controller", timing_controller(fd));
    adv7611_im_timing_t in{};
    // Passes only if the read succeeds and the active width and height equal those of the mode
    // given to the transmitter.
    report("HDMI input timing", adv7611_im_get_timing(iic, &in) == 0 && in.hav == row.hav &&
                                    in.vav == row.vav);
    // Parking needs initialized channels, so it is skipped, without being counted as a failure,
    // when the DMA step fails.
    if (report("video DMA channels", video_dma(fd)))
        report("video DMA parking", parking());
    std::printf("%s\n", failures ? "Self-check FAILED" : "Self-check passed");
    return failures ? 1 : 0;
}
