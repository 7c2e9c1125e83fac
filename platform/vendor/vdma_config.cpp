// The video DMA of this hardware design: its configuration table and the look-up.
//
// On the virtual board the look-up also shows the design as the injected faults present it:
//   vdma-lookup    no engine with any id: XAxiVdma_LookupConfig gives null;
//   vdma-no-fsync  a design built without frame sync: the entry handed out has UseFsync 0 and
//                  S2MmSOF 0, so XAxiVdma_FsyncSrcSelect reports 1; the engine's write channel
//                  of such a design never begins a picture (vboard/vdma_model.h).
// The table itself always holds the one entry of the design.
#include "hw/vdma_regs.h"
#include "vboard/board.h"
#include "vendor/vdma_driver.h"

XAxiVdma_Config XAxiVdma_ConfigTable[] = {{
    0,                     // DeviceId
    VDMA_PHYS_BASE,        // BaseAddress: start-up replaces it by the mapped address
    VDMA_MAX_FRAME_STORES, // MaxFrameStoreNum
    1,                     // HasMm2S
    0,                     // HasMm2SDRE
    64,                    // Mm2SWordLen
    1,                     // HasS2Mm
    0,                     // HasS2MmDRE
    64,                    // S2MmWordLen
    0,                     // HasSG
    1,                     // UseFsync
    16,                    // Mm2SStreamWidth
    16,                    // S2MmStreamWidth
    1,                     // S2MmSOF
    3,                     // Mm2SGenLock
    2,                     // S2MmGenLock
    1,                     // InternalGenLock
    32,                    // AddrWidth
}};

namespace {

constexpr unsigned TABLE_SIZE = sizeof(XAxiVdma_ConfigTable) / sizeof(XAxiVdma_ConfigTable[0]);

// The entry of a design without frame sync, handed out under the vdma-no-fsync fault.
XAxiVdma_Config no_fsync_entry;

} // namespace

XAxiVdma_Config* XAxiVdma_LookupConfig(u16 DeviceId)
{
    if (vb_fault("vdma-lookup"))
        return nullptr;
    for (unsigned i = 0; i < TABLE_SIZE; ++i) {
        XAxiVdma_Config* entry = &XAxiVdma_ConfigTable[i];
        if (entry->DeviceId != DeviceId)
            continue;
        if (vb_fault("vdma-no-fsync")) {
            no_fsync_entry = *entry;
            no_fsync_entry.UseFsync = 0;
            no_fsync_entry.S2MmSOF = 0;
            return &no_fsync_entry;
        }
        return entry;
    }
    return nullptr;
}
