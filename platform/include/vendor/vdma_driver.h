// Our own stand-in of the vendor's video DMA driver (XAxiVdma_*): the records and the operations
// the system calls, written from their calling contracts.
//
// Every register access goes through reg_read32/reg_write32 at the instance's mapped window
// (hw/vdma_regs.h). The driver keeps each channel's vertical size from XAxiVdma_DmaConfig and
// writes it in XAxiVdma_DmaStart, which is what starts the channel on the engine.
//
// Results: VDMA_RESULT_OK 0, VDMA_RESULT_FAILURE 1 (a channel that the design
// lacks or that never finished its reset; parking a halted or stopped channel; no frame sync),
// VDMA_RESULT_DMA_ERROR 9 (the channel still reads halted after its run bit was set), VDMA_RESULT_INVALID
// 15 (an argument out of range, a direction other than VDMA_DIR_WRITE or VDMA_DIR_READ).
// Null record pointers fail VENDOR_ASSERT (vendor/vendor_assert.h), which does not return.
#pragma once
#include "plat/types.h"

#define VDMA_RESULT_OK 0
#define VDMA_RESULT_FAILURE 1
#define VDMA_RESULT_DMA_ERROR 9
#define VDMA_RESULT_INVALID 15

// Direction argument: the write channel (S2MM, stream into memory) and the read channel (MM2S).
#define VDMA_DIR_WRITE 1
#define VDMA_DIR_READ 2

// Frame-sync source of XAxiVdma_FsyncSrcSelect (control bits 6:5): the start-of-frame flag of
// the write channel's incoming stream (0 and 1 select the channel's own and the other channel's
// frame-sync input).
#define VDMA_FSYNC_S2MM_TUSER 2

// Value of XAxiVdma.IsReady once XAxiVdma_CfgInitialize has succeeded.
#define VDMA_INSTANCE_READY 0x56444d41u

// Frame-store addresses a set-up record can hold.
#define VDMA_SETUP_MAX_STORES 32

// The configuration of one engine in the hardware design (the table is in vdma_config.cpp).
struct XAxiVdma_Config {
    u16 DeviceId;
    UINTPTR BaseAddress;
    int MaxFrameStoreNum;
    int HasMm2S;
    int HasMm2SDRE;
    int Mm2SWordLen;       // memory word, bits
    int HasS2Mm;
    int HasS2MmDRE;
    int S2MmWordLen;       // memory word, bits
    int HasSG;
    int UseFsync;
    int Mm2SStreamWidth;   // stream word, bits
    int S2MmStreamWidth;   // stream word, bits
    int S2MmSOF;           // the write channel can take its frame sync from TUSER
    int Mm2SGenLock;       // genlock mode, 0: none
    int S2MmGenLock;
    int InternalGenLock;
    int AddrWidth;         // bits of a store address
};

extern XAxiVdma_Config XAxiVdma_ConfigTable[];

// One channel of an instance.
struct XAxiVdma_Channel {
    UINTPTR ChanBase;      // address of the channel's control register (its status follows at +4)
    UINTPTR SizesBase;     // address of its vertical size (then horizontal size, stride, addresses)
    UINTPTR InstanceBase;  // the instance's register window (PARKPTR is shared by the channels)
    int IsValid;           // the design has this channel and the instance set it up
    int IsRead;            // 1: read channel (MM2S), 0: write channel (S2MM)
    int NumFrames;         // frame stores of the engine
    int GenLock;           // genlock mode of the design, 0: none
    int AddrWidth;         // bits of a store address
    int Vsize;             // lines, kept by XAxiVdma_DmaConfig for XAxiVdma_DmaStart; 0: none
};

// A driver instance.
struct XAxiVdma {
    UINTPTR BaseAddr;      // mapped register window
    u32 IsReady;           // VDMA_INSTANCE_READY after a successful XAxiVdma_CfgInitialize
    int UseFsync;          // the design has frame-sync inputs
    int HasS2MmSOF;        // the write channel can take its frame sync from TUSER
    XAxiVdma_Channel ReadChannel;
    XAxiVdma_Channel WriteChannel;
};

// Per-channel set-up record.
struct XAxiVdma_DmaSetup {
    int VertSizeInput;      // lines
    int HoriSizeInput;      // bytes per line
    int Stride;             // bytes from one line to the next
    int FrameDelay;         // 0 to 15
    int EnableCircularBuf;  // 1: the channel cycles through its stores; 0: it stays parked
    int EnableSync;         // genlock synchronisation
    int PointNum;           // genlock master; not programmed
    int EnableFrameCounter;
    UINTPTR FrameStoreStartAddr[VDMA_SETUP_MAX_STORES];
    int FixedFrameStoreAddr; // store to park on when EnableCircularBuf is 0
    int GenLockRepeat;       // not programmed
};

XAxiVdma_Config* XAxiVdma_LookupConfig(u16 DeviceId);
int XAxiVdma_CfgInitialize(XAxiVdma* InstancePtr, XAxiVdma_Config* CfgPtr, UINTPTR EffectiveAddr);
void XAxiVdma_ChannelReset(XAxiVdma_Channel* Channel);
int XAxiVdma_DmaConfig(XAxiVdma* InstancePtr, u16 Direction, XAxiVdma_DmaSetup* DmaConfigPtr);
int XAxiVdma_DmaSetBufferAddr(XAxiVdma* InstancePtr, u16 Direction, UINTPTR* BufferAddrSet);
int XAxiVdma_DmaStart(XAxiVdma* InstancePtr, u16 Direction);
void XAxiVdma_DmaStop(XAxiVdma* InstancePtr, u16 Direction);
int XAxiVdma_FsyncSrcSelect(XAxiVdma* InstancePtr, u32 Source, u16 Direction);
int XAxiVdma_StartParking(XAxiVdma* InstancePtr, int FrameIndex, u16 Direction);
u32 XAxiVdma_CurrFrameStore(XAxiVdma* InstancePtr, u16 Direction);

// Polls of a channel's reset bit in XAxiVdma_CfgInitialize before it gives up.
#define VDMA_RESET_POLLS 100000
