// Stand-in for the vendor's AXI IIC driver: the three dynamic-mode operations the system uses,
// written from their calling contract. Every register access goes through
// reg_read32/reg_write32 (hw/iic_regs.h), every pause through plat_usleep.
//
// XIic_DynInit(base): soft reset, receive-FIFO depth 0x0F, control 0x02 (transmit FIFO reset)
//   then 0x01 (enable); 0 when the status register then reads exactly 0xC0, else 1.
// XIic_DynSend(base, address, bytes, count, option): option IIC_OPTION_STOP (0) ends the transfer with
//   a stop after the last byte, IIC_OPTION_REPEATED_START (1) keeps the bus for a repeated start. Result:
//   the bytes sent and acknowledged; count on success. 0 when the bus stays busy for 10001 polls
//   100 us apart before the transfer, and for a count of 0 (nothing is sent).
// XIic_DynRecv(base, address, buffer, count): reads count bytes (1 to 255) with a (repeated) start
//   and ends with a stop. Result: the bytes received; 0 when the bus is not free afterwards
//   within the same limit as above, and for a count of 0 or above 255 (nothing is sent).
//
// Failures. A short result means the transfer failed; the callers treat it so.
// - Lost arbitration or a byte not acknowledged (the address included): the transmit FIFO is
//   reset (control 0x03 then 0x01) and the bytes sent so far are returned; a refused byte is never
//   counted. A byte counts as sent once the controller has taken it (transmit FIFO empty) with no
//   error bit set; the last byte of a send with a stop counts only when the bus is free again
//   with still no error bit. (The virtual board carries out and acknowledges each word at once, so
//   there this counts exactly; on real hardware a refusal of a middle byte may show one word
//   later, which still gives a short count.)
// - Every other wait (bus busy after the start, each byte taken or received, bus free after the
//   stop) is bounded at IIC_WAIT_POLLS polls IIC_POLL_US apart, about one second. A wait that runs
//   out, and also a bus-free wait that runs out, aborts the transfer and leaves the controller
//   usable: control 0x02 (enable cleared, which aborts the transfer and releases the bus, and
//   transmit FIFO reset), the receive FIFO read until empty, then control 0x01. The result is
//   then the bytes known to be sent or received before the wait (0 for a bus-free wait).
#pragma once
#include "plat/types.h"

constexpr u8 IIC_OPTION_STOP = 0;
constexpr u8 IIC_OPTION_REPEATED_START = 1;

// Bounds of the waits (board time about one second each).
constexpr unsigned IIC_BUS_FREE_POLLS = 10001;
constexpr unsigned IIC_WAIT_POLLS = 10000;
constexpr unsigned IIC_POLL_US = 100;

int XIic_DynInit(UINTPTR BaseAddress);
unsigned XIic_DynSend(UINTPTR BaseAddress, u16 Address, u8* BufferPtr, unsigned ByteCount,
                      u8 Option);
unsigned XIic_DynRecv(UINTPTR BaseAddress, u8 Address, u8* BufferPtr, unsigned ByteCount);
