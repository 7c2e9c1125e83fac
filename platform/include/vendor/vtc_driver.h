// Our own stand-in of the vendor's timing-controller driver: the records and the operations the
// system calls, written from their calling contracts. Every register access goes through
// reg_read32/reg_write32 at the instance's Config.BaseAddress (the mapped register window).
//
// Every operation but XVtc_LookupConfig checks its record pointers and, after
// XVtc_CfgInitialize, that the instance has been initialised; a failed check is a programming
// error and aborts through VENDOR_ASSERT. No operation waits.
//
// Generator programming (XVtc_SetGenerator) supports OriginMode 1 only, the mode the system
// uses: positions and totals are written as they stand, each cut to 13 bits:
//   active size     HFrontPorchStart - HActiveStart | V0FrontPorchStart - V0ActiveStart
//   horizontal size HTotal
//   vertical size   V0Total | V1Total
//   horizontal sync HSyncStart | HBackPorchStart
//   F0 / F1 vsync   V0SyncStart | V0BackPorchStart, V1SyncStart | V1BackPorchStart
//   F0 / F1 vblank  HFrontPorchStart | HFrontPorchStart: vertical blanking starts and ends where
//                   the active part of a line ends
//   encoding        the interlaced bit from Interlaced (other encoding bits kept)
// The chroma starts have no register and are not written. XVtc_GetDetector reads the same layout
// back from the detector block, with every active and chroma start 0; field 1 takes the active
// lines of field 0 (the controller has one active-size register).
#pragma once
#include "plat/types.h"

struct XVtc_Config {
    u16 DeviceId;
    UINTPTR BaseAddress; // start-up replaces it with the mapped window before initialising
};

struct XVtc {
    XVtc_Config Config;
    u32 IsReady; // set by a successful XVtc_CfgInitialize
};

struct XVtc_Signal {
    u16 OriginMode;
    u16 HActiveStart;
    u16 HFrontPorchStart;
    u16 HSyncStart;
    u16 HBackPorchStart;
    u16 HTotal;
    u16 V0ActiveStart;
    u16 V0FrontPorchStart;
    u16 V0SyncStart;
    u16 V0BackPorchStart;
    u16 V0Total;
    u16 V0ChromaStart;
    u16 V1ActiveStart;
    u16 V1FrontPorchStart;
    u16 V1SyncStart;
    u16 V1BackPorchStart;
    u16 V1Total;
    u16 V1ChromaStart;
    u8 Interlaced;
};

// 1: active high. A non-zero flag counts as 1.
struct XVtc_Polarity {
    u8 ActiveChromaPol;
    u8 ActiveVideoPol;
    u8 FieldIdPol;
    u8 VBlankPol;
    u8 VSyncPol;
    u8 HBlankPol;
    u8 HSyncPol;
};

// 1: the generator uses its own register for that value. A non-zero flag counts as 1.
struct XVtc_SourceSelect {
    u8 FieldIdPolSrc;
    u8 ActiveChromaPolSrc;
    u8 ActiveVideoPolSrc;
    u8 HSyncPolSrc;
    u8 VSyncPolSrc;
    u8 HBlankPolSrc;
    u8 VBlankPolSrc;
    u8 VChromaSrc;
    u8 VActiveSrc;
    u8 VBackPorchSrc;
    u8 VSyncSrc;
    u8 VFrontPorchSrc;
    u8 VTotalSrc;
    u8 HActiveSrc;
    u8 HBackPorchSrc;
    u8 HSyncSrc;
    u8 HFrontPorchSrc;
    u8 HTotalSrc;
    u8 InterlacedMode;
};

// The configuration table of this hardware design: device 0 at 0x80010000.
constexpr int XVTC_CONFIG_ENTRIES = 1;
extern XVtc_Config XVtc_ConfigTable[XVTC_CONFIG_ENTRIES];

// The table entry of DeviceId, or null.
XVtc_Config* XVtc_LookupConfig(u16 DeviceId);
// 0: the instance is ready on EffectiveAddr; 1: it is not. Touches no register.
int XVtc_CfgInitialize(XVtc* InstancePtr, XVtc_Config* CfgPtr, UINTPTR EffectiveAddr);
// Clear, set the generator-enable bit of the control register (read-modify-write).
void XVtc_DisableGenerator(XVtc* InstancePtr);
void XVtc_EnableGenerator(XVtc* InstancePtr);
// The seven flags into the generator's polarity register.
void XVtc_SetPolarity(XVtc* InstancePtr, XVtc_Polarity* PolarityPtr);
// The timing into the generator's registers (see above).
void XVtc_SetGenerator(XVtc* InstancePtr, XVtc_Signal* SignalCfgPtr);
// The flags into the source-select bits of the control register; its other bits are kept.
void XVtc_SetSource(XVtc* InstancePtr, XVtc_SourceSelect* SourcePtr);
// The detector's timing; OriginMode must be 1 on entry.
void XVtc_GetDetector(XVtc* InstancePtr, XVtc_Signal* SignalCfgPtr);
// The seven flags of the detector's polarity register.
void XVtc_GetDetectorPolarity(XVtc* InstancePtr, XVtc_Polarity* PolarityPtr);
