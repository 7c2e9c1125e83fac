// Our own stand-in of the vendor's video DMA driver operations; see vendor/vdma_driver.h.
//
// Choices where the contract is silent:
// - Operations on an instance that is not ready, or on a channel that the design lacks, return
//   VDMA_RESULT_FAILURE (void operations do nothing; XAxiVdma_CurrFrameStore gives 0); a direction other
//   than 1 or 2 gives VDMA_RESULT_INVALID.
// - XAxiVdma_CfgInitialize resets the read channel and then the write channel, polling each
//   one's reset bit at most VDMA_RESET_POLLS times; it stops at the first channel whose reset
//   never finishes and returns VDMA_RESULT_FAILURE, leaving the instance not ready.
// - XAxiVdma_DmaConfig first raises HoriSizeInput (write channel to VDMA_S2MM_HSIZE_ALIGN, read
//   channel to VDMA_MM2S_HSIZE_ALIGN) and Stride (to VDMA_STRIDE_ALIGN) inside the caller's
//   record, then checks the bounds; nothing is written to the engine when a check fails. With
//   EnableCircularBuf 0 it also parks the channel on FixedFrameStoreAddr (0 to
//   VDMA_PARK_INDEX_MAX, else VDMA_RESULT_INVALID).
//   PointNum and GenLockRepeat are not used by this design and not programmed.
// - XAxiVdma_DmaSetBufferAddr checks all the engine's store addresses (multiples of
//   VDMA_ADDR_ALIGN that fit AddrWidth) before writing any.
// - XAxiVdma_DmaStart on a channel that XAxiVdma_DmaConfig has not set up since the instance
//   was initialised or the channel reset returns VDMA_RESULT_FAILURE without touching the engine.
#include "vendor/vdma_driver.h"

#include "hw/vdma_regs.h"
#include "plat/regio.h"
#include "vendor/vendor_assert.h"

namespace {

XAxiVdma_Channel* channel_of(XAxiVdma* inst, u16 direction)
{
    if (direction == VDMA_DIR_WRITE)
        return &inst->WriteChannel;
    if (direction == VDMA_DIR_READ)
        return &inst->ReadChannel;
    return nullptr;
}

// The channel of a ready instance, or null with the status to return in *status.
XAxiVdma_Channel* usable_channel(XAxiVdma* inst, u16 direction, int* status)
{
    XAxiVdma_Channel* ch = channel_of(inst, direction);
    if (!ch) {
        *status = VDMA_RESULT_INVALID;
        return nullptr;
    }
    if (inst->IsReady != VDMA_INSTANCE_READY || !ch->IsValid) {
        *status = VDMA_RESULT_FAILURE;
        return nullptr;
    }
    return ch;
}

u32 cr_read(const XAxiVdma_Channel* ch)
{
    return reg_read32(ch->ChanBase + VDMA_CH_CR);
}

void cr_write(const XAxiVdma_Channel* ch, u32 value)
{
    reg_write32(ch->ChanBase + VDMA_CH_CR, value);
}

u32 sr_read(const XAxiVdma_Channel* ch)
{
    return reg_read32(ch->ChanBase + VDMA_CH_SR);
}

u32 park_shift(const XAxiVdma_Channel* ch, bool store_in_use)
{
    if (ch->IsRead)
        return store_in_use ? VDMA_PARK_RD_STORE_SHIFT : VDMA_PARK_RD_REF_SHIFT;
    return store_in_use ? VDMA_PARK_WR_STORE_SHIFT : VDMA_PARK_WR_REF_SHIFT;
}

void set_park_ref(const XAxiVdma_Channel* ch, u32 index)
{
    const UINTPTR park = ch->InstanceBase + VDMA_PARKPTR;
    const u32 shift = park_shift(ch, false);
    u32 value = reg_read32(park) & VDMA_PARK_REF_MASK;
    value &= ~(VDMA_PARK_FIELD_MASK << shift);
    value |= (index & VDMA_PARK_FIELD_MASK) << shift;
    reg_write32(park, value);
}

// x raised to a multiple of align; values that cannot be raised stay (the bounds reject them).
int round_up(int x, int align)
{
    if (x <= 0 || x > 0x7FFFFFFF - align)
        return x;
    return (x + align - 1) / align * align;
}

void init_channel(XAxiVdma_Channel* ch, const XAxiVdma_Config* cfg, UINTPTR base, bool is_read)
{
    *ch = XAxiVdma_Channel{};
    ch->InstanceBase = base;
    ch->IsRead = is_read ? 1 : 0;
    ch->ChanBase = base + (is_read ? VDMA_CH_MM2S : VDMA_CH_S2MM);
    ch->SizesBase = base + (is_read ? VDMA_SIZES_MM2S : VDMA_SIZES_S2MM);
    ch->NumFrames = cfg->MaxFrameStoreNum;
    ch->GenLock = is_read ? cfg->Mm2SGenLock : cfg->S2MmGenLock;
    ch->AddrWidth = cfg->AddrWidth;
    ch->IsValid = 1;
}

// Resets one channel and polls its reset bit; false when the reset never finishes.
bool reset_channel(XAxiVdma_Channel* ch)
{
    XAxiVdma_ChannelReset(ch);
    for (int poll = 0; poll < VDMA_RESET_POLLS; ++poll)
        if (!(cr_read(ch) & VDMA_CR_RESET))
            return true;
    return false;
}

} // namespace

int XAxiVdma_CfgInitialize(XAxiVdma* InstancePtr, XAxiVdma_Config* CfgPtr, UINTPTR EffectiveAddr)
{
    VENDOR_ASSERT(InstancePtr != nullptr);
    VENDOR_ASSERT(CfgPtr != nullptr);
    XAxiVdma* inst = InstancePtr;
    *inst = XAxiVdma{};
    inst->BaseAddr = EffectiveAddr;
    inst->UseFsync = CfgPtr->UseFsync;
    inst->HasS2MmSOF = CfgPtr->S2MmSOF;
    if (CfgPtr->HasMm2S)
        init_channel(&inst->ReadChannel, CfgPtr, EffectiveAddr, true);
    if (CfgPtr->HasS2Mm)
        init_channel(&inst->WriteChannel, CfgPtr, EffectiveAddr, false);
    if (inst->ReadChannel.IsValid && !reset_channel(&inst->ReadChannel))
        return VDMA_RESULT_FAILURE;
    if (inst->WriteChannel.IsValid && !reset_channel(&inst->WriteChannel))
        return VDMA_RESULT_FAILURE;
    inst->IsReady = VDMA_INSTANCE_READY;
    return VDMA_RESULT_OK;
}

void XAxiVdma_ChannelReset(XAxiVdma_Channel* Channel)
{
    VENDOR_ASSERT(Channel != nullptr);
    if (!Channel->IsValid)
        return;
    cr_write(Channel, VDMA_CR_RESET);
    Channel->Vsize = 0;
}

int XAxiVdma_DmaConfig(XAxiVdma* InstancePtr, u16 Direction, XAxiVdma_DmaSetup* DmaConfigPtr)
{
    VENDOR_ASSERT(InstancePtr != nullptr);
    VENDOR_ASSERT(DmaConfigPtr != nullptr);
    int status = VDMA_RESULT_OK;
    XAxiVdma_Channel* ch = usable_channel(InstancePtr, Direction, &status);
    if (!ch)
        return status;
    XAxiVdma_DmaSetup* s = DmaConfigPtr;
    const int hsize_align =
        static_cast<int>(ch->IsRead ? VDMA_MM2S_HSIZE_ALIGN : VDMA_S2MM_HSIZE_ALIGN);
    s->HoriSizeInput = round_up(s->HoriSizeInput, hsize_align);
    s->Stride = round_up(s->Stride, static_cast<int>(VDMA_STRIDE_ALIGN));

    if (s->VertSizeInput < 1 || s->VertSizeInput > static_cast<int>(VDMA_VSIZE_MASK) ||
        s->HoriSizeInput < 1 || s->HoriSizeInput > static_cast<int>(VDMA_HSIZE_MASK) ||
        s->Stride < 1 || s->Stride > static_cast<int>(VDMA_STRIDE_MASK) || s->FrameDelay < 0 ||
        s->FrameDelay > static_cast<int>(VDMA_FRAME_DELAY_MAX))
        return VDMA_RESULT_INVALID;
    if (!s->EnableCircularBuf && (s->FixedFrameStoreAddr < 0 ||
                                  s->FixedFrameStoreAddr > static_cast<int>(VDMA_PARK_INDEX_MAX)))
        return VDMA_RESULT_INVALID;

    u32 cr = cr_read(ch);
    cr &= ~(VDMA_CR_CIRCULAR | VDMA_CR_GENLOCK | VDMA_CR_FRAME_COUNT);
    if (s->EnableCircularBuf)
        cr |= VDMA_CR_CIRCULAR;
    if (s->EnableSync && ch->GenLock != 0)
        cr |= VDMA_CR_GENLOCK;
    if (s->EnableFrameCounter)
        cr |= VDMA_CR_FRAME_COUNT;
    cr_write(ch, cr);
    if (!s->EnableCircularBuf)
        set_park_ref(ch, static_cast<u32>(s->FixedFrameStoreAddr));

    reg_write32(ch->SizesBase + VDMA_SZ_HSIZE, static_cast<u32>(s->HoriSizeInput));
    reg_write32(ch->SizesBase + VDMA_SZ_STRD_FRMDLY,
                (static_cast<u32>(s->FrameDelay) << VDMA_FRMDLY_SHIFT) |
                    static_cast<u32>(s->Stride));
    ch->Vsize = s->VertSizeInput;
    return VDMA_RESULT_OK;
}

int XAxiVdma_DmaSetBufferAddr(XAxiVdma* InstancePtr, u16 Direction, UINTPTR* BufferAddrSet)
{
    VENDOR_ASSERT(InstancePtr != nullptr);
    VENDOR_ASSERT(BufferAddrSet != nullptr);
    int status = VDMA_RESULT_OK;
    XAxiVdma_Channel* ch = usable_channel(InstancePtr, Direction, &status);
    if (!ch)
        return status;
    const int stores = ch->NumFrames < static_cast<int>(VDMA_START_ADDR_SLOTS)
                           ? ch->NumFrames
                           : static_cast<int>(VDMA_START_ADDR_SLOTS);
    for (int k = 0; k < stores; ++k) {
        const UINTPTR addr = BufferAddrSet[k];
        if (addr % VDMA_ADDR_ALIGN != 0)
            return VDMA_RESULT_INVALID;
        if (ch->AddrWidth < 64 && static_cast<u64>(addr) >> ch->AddrWidth != 0)
            return VDMA_RESULT_INVALID;
    }
    for (int k = 0; k < stores; ++k)
        reg_write32(ch->SizesBase + VDMA_SZ_START_ADDR0 + 4 * static_cast<u32>(k),
                    static_cast<u32>(BufferAddrSet[k]));
    return VDMA_RESULT_OK;
}

int XAxiVdma_DmaStart(XAxiVdma* InstancePtr, u16 Direction)
{
    VENDOR_ASSERT(InstancePtr != nullptr);
    int status = VDMA_RESULT_OK;
    XAxiVdma_Channel* ch = usable_channel(InstancePtr, Direction, &status);
    if (!ch)
        return status;
    if (ch->Vsize <= 0)
        return VDMA_RESULT_FAILURE; // never configured
    cr_write(ch, cr_read(ch) | VDMA_CR_RUN);
    if (sr_read(ch) & VDMA_SR_HALTED)
        return VDMA_RESULT_DMA_ERROR;
    reg_write32(ch->SizesBase + VDMA_SZ_VSIZE, static_cast<u32>(ch->Vsize));
    return VDMA_RESULT_OK;
}

void XAxiVdma_DmaStop(XAxiVdma* InstancePtr, u16 Direction)
{
    VENDOR_ASSERT(InstancePtr != nullptr);
    int status = VDMA_RESULT_OK;
    XAxiVdma_Channel* ch = usable_channel(InstancePtr, Direction, &status);
    if (!ch)
        return;
    const u32 cr = cr_read(ch);
    if (cr & VDMA_CR_RUN)
        cr_write(ch, cr & ~VDMA_CR_RUN);
}

int XAxiVdma_FsyncSrcSelect(XAxiVdma* InstancePtr, u32 Source, u16 Direction)
{
    VENDOR_ASSERT(InstancePtr != nullptr);
    int status = VDMA_RESULT_OK;
    XAxiVdma_Channel* ch = usable_channel(InstancePtr, Direction, &status);
    if (!ch)
        return status;
    if (Source > VDMA_FSYNC_SRC_S2MM_TUSER)
        return VDMA_RESULT_INVALID;
    if (!InstancePtr->UseFsync)
        return VDMA_RESULT_FAILURE;
    if (Source == VDMA_FSYNC_SRC_S2MM_TUSER && (ch->IsRead || !InstancePtr->HasS2MmSOF))
        return VDMA_RESULT_FAILURE;
    u32 cr = cr_read(ch) & ~VDMA_CR_FSYNC_SRC_MASK;
    cr |= (Source << VDMA_CR_FSYNC_SRC_SHIFT) & VDMA_CR_FSYNC_SRC_MASK;
    cr_write(ch, cr);
    return VDMA_RESULT_OK;
}

int XAxiVdma_StartParking(XAxiVdma* InstancePtr, int FrameIndex, u16 Direction)
{
    VENDOR_ASSERT(InstancePtr != nullptr);
    int status = VDMA_RESULT_OK;
    XAxiVdma_Channel* ch = usable_channel(InstancePtr, Direction, &status);
    if (!ch)
        return status;
    if (FrameIndex < 0 || FrameIndex > static_cast<int>(VDMA_PARK_INDEX_MAX))
        return VDMA_RESULT_INVALID;
    const u32 cr = cr_read(ch);
    if (!(cr & VDMA_CR_RUN) || (sr_read(ch) & VDMA_SR_HALTED))
        return VDMA_RESULT_FAILURE;
    set_park_ref(ch, static_cast<u32>(FrameIndex));
    cr_write(ch, cr & ~VDMA_CR_CIRCULAR);
    return VDMA_RESULT_OK;
}

u32 XAxiVdma_CurrFrameStore(XAxiVdma* InstancePtr, u16 Direction)
{
    VENDOR_ASSERT(InstancePtr != nullptr);
    int status = VDMA_RESULT_OK;
    XAxiVdma_Channel* ch = usable_channel(InstancePtr, Direction, &status);
    if (!ch)
        return 0;
    return (reg_read32(InstancePtr->BaseAddr + VDMA_PARKPTR) >> park_shift(ch, true)) &
           VDMA_PARK_FIELD_MASK;
}
