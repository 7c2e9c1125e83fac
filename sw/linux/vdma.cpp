// Video DMA channel set-up, error clearing and reporting, register dump.
#include "vdma.h"

#include <cstdio>

#include "hw/vdma_regs.h"
#include "plat/regio.h"

namespace {

constexpr u32 MIN_STRIDE = 1024;
constexpr u32 MIN_STORE_SIZE = 0x40000;
constexpr u64 LARGEST_ALIGNED = 1ull << 31;

// The smallest power of two of at least `least` that holds `bytes`, or VDMA_ALIGN_TOO_BIG when
// that power of two does not fit 32 bits.
u32 align_pow2(u64 bytes, u32 least)
{
    if (bytes > LARGEST_ALIGNED)
        return VDMA_ALIGN_TOO_BIG;
    u64 r = least;
    while (bytes > r)
        r <<= 1;
    return static_cast<u32>(r);
}

// What tells the two channels apart.
struct channel {
    u16 dir;
    const char* tag;     // "RX", "TX"
    const char* picture; // word of the size message
    u32 control;         // control register offset
    bool fsync_from_sof; // the input channel syncs on its stream's start of frame
};

constexpr channel RX = {VDMA_DIR_WRITE, "RX", "Input", VDMA_S2MM_DMACR, true};
constexpr channel TX = {VDMA_DIR_READ, "TX", "Output", VDMA_MM2S_DMACR, false};

// A channel's fields of the record.
struct channel_fields {
    XAxiVdma_DmaSetup* setup;
    u8 pix_bytes;
    vdma_resolution_t res;
    vdma_frame_offset_t offset;
};

// The comparison that decides whether a picture fits its store, in bytes: each line, its
// horizontal offset included, within the stride; when it is, the picture's lines, its vertical
// offset included, at the stride within the store. Otherwise the engine would write into the next
// store (or past the last one).
struct size_check {
    u64 store_bytes;   // the stride, or the store size
    u64 picture_bytes; // a line with its offset, or the lines at the stride
};

size_check check_size(u32 stride, u32 store_size, const channel_fields& f)
{
    const u64 line_end = (static_cast<u64>(f.offset.x) + f.res.x) * f.pix_bytes;
    if (line_end > stride)
        return {stride, line_end};
    return {store_size, (static_cast<u64>(f.offset.y) + f.res.y) * stride};
}

bool picture_fits(u32 stride, u32 store_size, const size_check& c)
{
    return stride != VDMA_ALIGN_TOO_BIG && store_size != VDMA_ALIGN_TOO_BIG &&
           c.picture_bytes <= c.store_bytes;
}

// The figures are those of the comparison that failed (a storage size without a 32-bit stride
// or store size shows 0 bytes for the store).
void print_size_refusal(const vdma_t* vdma, const channel& ch, const channel_fields& f,
                        const size_check& c)
{
    const vdma_resolution_t& s = vdma->storage_res;
    std::printf("\n\tERROR: Frame store is not big enaugh!\n");
    std::printf("\tFrame store %ux%u (%llu B) < %s %ux%u (%llu B)\n", static_cast<unsigned>(s.x),
                static_cast<unsigned>(s.y), static_cast<unsigned long long>(c.store_bytes),
                ch.picture, static_cast<unsigned>(f.res.x), static_cast<unsigned>(f.res.y),
                static_cast<unsigned long long>(c.picture_bytes));
}

int channel_init(vdma_t* vdma, const channel& ch, const channel_fields& f)
{
    if (vdma->fb_num != VDMA_MAX_FRAME_STORES) {
        std::printf("Cannot use %u VDMA %s frame stores ... ", vdma->fb_num, ch.tag);
        return 1;
    }
    const u32 stride = vdma_align_stride(vdma->storage_res.x, f.pix_bytes);
    const u32 store_size = vdma_align_storage_size(vdma->storage_res.y, stride);
    const size_check sizes = check_size(stride, store_size, f);
    if (!picture_fits(stride, store_size, sizes)) {
        print_size_refusal(vdma, ch, f, sizes);
        return 1;
    }
    const u32 offset = f.offset.y * stride + f.offset.x * f.pix_bytes;

    XAxiVdma_DmaSetup* s = f.setup;
    s->VertSizeInput = static_cast<int>(f.res.y);
    s->HoriSizeInput = static_cast<int>(f.res.x * f.pix_bytes);
    s->Stride = static_cast<int>(stride);
    s->FrameDelay = 0;
    s->EnableCircularBuf = 1;
    s->EnableSync = 1;
    s->PointNum = 0;
    s->EnableFrameCounter = 0;
    s->FixedFrameStoreAddr = 0;
    if (XAxiVdma_DmaConfig(&vdma->inst, ch.dir, s) != VDMA_RESULT_OK) {
        std::printf("Cannot configure VDMA %s channel ... ", ch.tag);
        return 1;
    }

    for (u32 i = 0; i < vdma->fb_num; ++i)
        s->FrameStoreStartAddr[i] = vdma->fb_base + offset + static_cast<UINTPTR>(i) * store_size;
    if (XAxiVdma_DmaSetBufferAddr(&vdma->inst, ch.dir, s->FrameStoreStartAddr) != VDMA_RESULT_OK) {
        std::printf("Cannot set VDMA %s FB addresses ... ", ch.tag);
        return 1;
    }
    if (XAxiVdma_DmaStart(&vdma->inst, ch.dir) != VDMA_RESULT_OK) {
        std::printf("Cannot start VDMA %s transfer ... ", ch.tag);
        return 1;
    }
    if (ch.fsync_from_sof &&
        XAxiVdma_FsyncSrcSelect(&vdma->inst, VDMA_FSYNC_S2MM_TUSER, ch.dir) != VDMA_RESULT_OK) {
        std::printf("Cannot set VDMA %s fsync ... ", ch.tag);
        return 1;
    }
    const UINTPTR control = vdma->inst.BaseAddr + ch.control;
    reg_write32(control, reg_read32(control) | VDMA_CR_GENLOCK_SRC);
    return 0;
}

struct error_bit {
    u32 bit;
    const char* line;
};

// In the order they are listed.
constexpr error_bit s2mm_errors[] = {
    {VDMA_SR_ERR_IRQ, "\tS2MM_DMASR - ErrIrq\n\r"},
    {VDMA_SR_EOL_LATE_ERR, "\tS2MM_DMASR - EOLLateErr\n\r"},
    {VDMA_SR_SOF_LATE_ERR, "\tS2MM_DMASR - SOFLateErr\n\r"},
    {VDMA_SR_SG_DEC_ERR, "\tS2MM_DMASR - SGDecErr\n\r"},
    {VDMA_SR_SG_SLV_ERR, "\tS2MM_DMASR - SGSlvErr\n\r"},
    {VDMA_SR_EOL_EARLY_ERR, "\tS2MM_DMASR - EOLEarlyErr\n\r"},
    {VDMA_SR_SOF_EARLY_ERR, "\tS2MM_DMASR - SOFEarlyErr\n\r"},
    {VDMA_SR_DMA_DEC_ERR, "\tS2MM_DMASR - DMADecErr\n\r"},
    {VDMA_SR_DMA_SLV_ERR, "\tS2MM_DMASR - DMASlvErr\n\r"},
    {VDMA_SR_DMA_INT_ERR, "\tS2MM_DMASR - DMAIntErr\n\r"},
};

constexpr error_bit mm2s_errors[] = {
    {VDMA_SR_ERR_IRQ, "\tMM2S_DMASR - ErrIrq\n\r"},
    {VDMA_SR_SG_DEC_ERR, "\tMM2S_DMASR - SGDecErr\n\r"},
    {VDMA_SR_SG_SLV_ERR, "\tMM2S_DMASR - SGSlvErr\n\r"},
    {VDMA_SR_SOF_EARLY_ERR, "\tMM2S_DMASR - SOFEarlyErr\n\r"},
    {VDMA_SR_DMA_DEC_ERR, "\tMM2S_DMASR - DMADecErr\n\r"},
    {VDMA_SR_DMA_SLV_ERR, "\tMM2S_DMASR - DMASlvErr\n\r"},
    {VDMA_SR_DMA_INT_ERR, "\tMM2S_DMASR - DMAIntErr\n\r"},
};

template <size_t N>
void print_errors(const error_bit (&bits)[N], u32 status)
{
    for (const error_bit& e : bits)
        if (status & e.bit)
            std::printf("%s", e.line);
}

// One line of the register dump; a null name is a separator.
struct dump_line {
    const char* name;
    u32 offset;
};

constexpr dump_line dump[] = {
    {"PARKPTR", VDMA_PARKPTR},
    {nullptr, 0},
    {"S2MM_DMACR", VDMA_S2MM_DMACR},
    {"S2MM_DMASR", VDMA_S2MM_DMASR},
    {"S2MM_STRD_FRMDLY", VDMA_S2MM_STRD_FRMDLY},
    {"S2MM_START_ADDR0", VDMA_S2MM_START_ADDR0},
    {"S2MM_START_ADDR1", VDMA_S2MM_START_ADDR0 + 4},
    {"S2MM_START_ADDR2", VDMA_S2MM_START_ADDR0 + 8},
    {"S2MM_HSIZE", VDMA_S2MM_HSIZE},
    {"S2MM_VSIZE", VDMA_S2MM_VSIZE},
    {nullptr, 0},
    {"MM2S_DMACR", VDMA_MM2S_DMACR},
    {"MM2S_DMASR", VDMA_MM2S_DMASR},
    {"MM2S_STRD_FRMDLY", VDMA_MM2S_STRD_FRMDLY},
    {"MM2S_START_ADDR0", VDMA_MM2S_START_ADDR0},
    {"MM2S_START_ADDR1", VDMA_MM2S_START_ADDR0 + 4},
    {"MM2S_START_ADDR2", VDMA_MM2S_START_ADDR0 + 8},
    {"MM2S_HSIZE", VDMA_MM2S_HSIZE},
    {"MM2S_VSIZE", VDMA_MM2S_VSIZE},
    {nullptr, 0},
    {"S2MM_HSIZE_STATUS", VDMA_S2MM_HSIZE_STATUS},
    {"S2MM_VSIZE_STATUS", VDMA_S2MM_VSIZE_STATUS},
    {nullptr, 0},
};

} // namespace

u32 vdma_align_stride(u32 width, u8 pix_bytes)
{
    return align_pow2(static_cast<u64>(width) * pix_bytes, MIN_STRIDE);
}

u32 vdma_align_storage_size(u32 height, u32 stride)
{
    return align_pow2(static_cast<u64>(height) * stride, MIN_STORE_SIZE);
}

int vdma_rx_init(vdma_t* vdma)
{
    return channel_init(
        vdma, RX, {&vdma->rx_setup, vdma->rx_pix_bytes, vdma->rx_timing.res, vdma->rx_offset});
}

int vdma_tx_init(vdma_t* vdma)
{
    return channel_init(
        vdma, TX, {&vdma->tx_setup, vdma->tx_pix_bytes, vdma->tx_timing.res, vdma->tx_offset});
}

int vdma_rx_stop(XAxiVdma* inst)
{
    XAxiVdma_DmaStop(inst, VDMA_DIR_WRITE);
    return 0;
}

int vdma_tx_stop(XAxiVdma* inst)
{
    XAxiVdma_DmaStop(inst, VDMA_DIR_READ);
    return 0;
}

int vdma_rx_start(XAxiVdma* inst)
{
    return XAxiVdma_DmaStart(inst, VDMA_DIR_WRITE) != VDMA_RESULT_OK ? 1 : 0;
}

int vdma_tx_start(XAxiVdma* inst)
{
    return XAxiVdma_DmaStart(inst, VDMA_DIR_READ) != VDMA_RESULT_OK ? 1 : 0;
}

void vdma_clr_errors(vdma_t* vdma)
{
    // Plain writes: a read-modify-write would also write back whatever else the status holds.
    reg_write32(vdma->inst.BaseAddr + VDMA_S2MM_DMASR, VDMA_S2MM_ERR_MASK);
    reg_write32(vdma->inst.BaseAddr + VDMA_MM2S_DMASR, VDMA_MM2S_ERR_MASK);
}

u32 vdma_check_err(vdma_t* vdma)
{
    const u32 s2mm = reg_read32(vdma->inst.BaseAddr + VDMA_S2MM_DMASR);
    const u32 mm2s = reg_read32(vdma->inst.BaseAddr + VDMA_MM2S_DMASR);
    std::printf("VDMA - Checking Error Flags\n\r");
    const u32 mask = ((s2mm << 16) & (VDMA_S2MM_ERR_MASK << 16)) | (mm2s & VDMA_MM2S_ERR_MASK);
    if (mask == 0)
        return 0;
    print_errors(s2mm_errors, s2mm);
    print_errors(mm2s_errors, mm2s);
    std::printf("AXI_VDMA - Clearing Error Flags\n\r");
    vdma_clr_errors(vdma);
    return mask;
}

void vdma_print_registers(vdma_t* vdma)
{
    const UINTPTR base = vdma->inst.BaseAddr;
    std::printf("VDMA - Registers (addr = %p):\n\r", reinterpret_cast<void*>(base));
    for (const dump_line& line : dump) {
        if (!line.name)
            std::printf("\t ----------------\n\r");
        else
            std::printf("\t %-17s= 0x%08X\n\r", line.name, reg_read32(base + line.offset));
    }
}
