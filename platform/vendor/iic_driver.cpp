// Stand-in for the vendor's AXI IIC driver, dynamic mode. Contract and failure handling: see
// vendor/iic_driver.h; register layout: hw/iic_regs.h.
#include "vendor/iic_driver.h"

#include "hw/iic_regs.h"
#include "plat/ptime.h"
#include "plat/regio.h"

namespace {

constexpr u32 ERROR_BITS = IIC_ISR_ARB_LOST | IIC_ISR_TX_ERROR;
constexpr unsigned MAX_RECV_COUNT = IIC_TX_DATA_MASK;

u32 rd(UINTPTR base, u32 offset)
{
    return reg_read32(base + offset);
}

void wr(UINTPTR base, u32 offset, u32 value)
{
    reg_write32(base + offset, value);
}

// Up to IIC_BUS_FREE_POLLS reads of the status register, IIC_POLL_US apart, until the bus is free.
bool wait_bus_free(UINTPTR base)
{
    for (unsigned poll = 0; poll < IIC_BUS_FREE_POLLS; ++poll) {
        if (poll > 0)
            plat_usleep(IIC_POLL_US);
        if (!(rd(base, IIC_SR) & IIC_SR_BUS_BUSY))
            return true;
    }
    return false;
}

enum class waited { done, error, timeout };

// Up to IIC_WAIT_POLLS polls, IIC_POLL_US apart, until (status & mask) == value or an error bit
// (lost arbitration, no acknowledge) is latched. error_first: an error bit wins over a met
// condition (sending: a refused byte leaves the FIFO empty too); otherwise the condition wins
// (receiving: a byte that has come in is good whatever follows).
waited wait_for(UINTPTR base, u32 mask, u32 value, bool error_first)
{
    for (unsigned poll = 0; poll < IIC_WAIT_POLLS; ++poll) {
        if (poll > 0)
            plat_usleep(IIC_POLL_US);
        const bool error = (rd(base, IIC_ISR) & ERROR_BITS) != 0;
        const bool met = (rd(base, IIC_SR) & mask) == value;
        if (error && (error_first || !met))
            return waited::error;
        if (met)
            return waited::done;
    }
    return waited::timeout;
}

void drain_rx(UINTPTR base)
{
    for (unsigned k = 0; k < 2 * IIC_FIFO_DEPTH && !(rd(base, IIC_SR) & IIC_SR_RX_FIFO_EMPTY); ++k)
        (void)rd(base, IIC_RX_FIFO);
}

// After lost arbitration or a refused byte (the controller has released the bus itself).
void reset_tx_fifo(UINTPTR base)
{
    wr(base, IIC_CR, IIC_CR_ENABLE | IIC_CR_TX_FIFO_RESET);
    wr(base, IIC_CR, IIC_CR_ENABLE);
}

// After a wait that ran out: clearing the enable bit aborts the transfer and releases the bus.
void abort_transfer(UINTPTR base)
{
    wr(base, IIC_CR, IIC_CR_TX_FIFO_RESET);
    drain_rx(base);
    wr(base, IIC_CR, IIC_CR_ENABLE);
}

// Ends a failed send or receive; result: the bytes that count.
unsigned fail(UINTPTR base, waited how, unsigned count)
{
    if (how == waited::error) {
        reset_tx_fifo(base);
        drain_rx(base);
    } else {
        abort_transfer(base);
    }
    return count;
}

u32 address_word(unsigned address, bool read)
{
    return IIC_TX_START | ((address & 0x7F) << 1) | (read ? IIC_TX_READ : 0);
}

} // namespace

int XIic_DynInit(UINTPTR BaseAddress)
{
    wr(BaseAddress, IIC_RESETR, IIC_RESET_KEY);
    wr(BaseAddress, IIC_RX_FIFO_PIRQ, 0x0F);
    wr(BaseAddress, IIC_CR, IIC_CR_TX_FIFO_RESET);
    wr(BaseAddress, IIC_CR, IIC_CR_ENABLE);
    return rd(BaseAddress, IIC_SR) == IIC_SR_IDLE ? 0 : 1;
}

unsigned XIic_DynSend(UINTPTR BaseAddress, u16 Address, u8* BufferPtr, unsigned ByteCount,
                      u8 Option)
{
    if (ByteCount == 0)
        return 0;
    if (!wait_bus_free(BaseAddress)) {
        abort_transfer(BaseAddress);
        return 0;
    }
    wr(BaseAddress, IIC_ISR, rd(BaseAddress, IIC_ISR)); // forget what earlier transfers latched
    wr(BaseAddress, IIC_TX_FIFO, address_word(Address, false));
    waited w = wait_for(BaseAddress, IIC_SR_BUS_BUSY, IIC_SR_BUS_BUSY, true);
    if (w != waited::done)
        return fail(BaseAddress, w, 0);

    const bool stop = Option == IIC_OPTION_STOP;
    unsigned sent = 0;
    for (unsigned i = 0; i < ByteCount; ++i) {
        const bool last = i + 1 == ByteCount;
        wr(BaseAddress, IIC_TX_FIFO, BufferPtr[i] | (last && stop ? IIC_TX_STOP : 0));
        w = wait_for(BaseAddress, IIC_SR_TX_FIFO_EMPTY, IIC_SR_TX_FIFO_EMPTY, true);
        if (w != waited::done)
            return fail(BaseAddress, w, sent);
        if (!last || !stop)
            ++sent;
    }
    if (stop) {
        w = wait_for(BaseAddress, IIC_SR_BUS_BUSY, 0, true);
        if (w != waited::done)
            return fail(BaseAddress, w, sent);
        ++sent;
    }
    return sent;
}

unsigned XIic_DynRecv(UINTPTR BaseAddress, u8 Address, u8* BufferPtr, unsigned ByteCount)
{
    if (ByteCount == 0 || ByteCount > MAX_RECV_COUNT)
        return 0;
    wr(BaseAddress, IIC_ISR, rd(BaseAddress, IIC_ISR));
    wr(BaseAddress, IIC_TX_FIFO, address_word(Address, true));
    wr(BaseAddress, IIC_TX_FIFO, IIC_TX_STOP | ByteCount);
    unsigned received = 0;
    while (received < ByteCount) {
        const waited w = wait_for(BaseAddress, IIC_SR_RX_FIFO_EMPTY, 0, false);
        if (w != waited::done)
            return fail(BaseAddress, w, received);
        BufferPtr[received++] = static_cast<u8>(rd(BaseAddress, IIC_RX_FIFO));
    }
    if (!wait_bus_free(BaseAddress)) {
        abort_transfer(BaseAddress);
        return 0;
    }
    return received;
}
