// Fails every I2C transfer that starts once the bus log holds a given number of transfers, so a
// test can make the k-th bus access of a driver operation fail. Writes are refused at their
// first byte, reads at their address. The board reset clears the clock hook.
#pragma once
#include "vboard/clock.h"
#include "vboard/iic_model.h"

inline size_t& i2c_fail_after_count()
{
    static size_t count = 0;
    return count;
}

inline void i2c_fail_after_hook(uint64_t)
{
    vb_i2c_bus_state& bus = vb_i2c_bus();
    if (bus.log.size() >= i2c_fail_after_count()) {
        bus.nak_data_byte = 0;
        bus.nak_read_address = true;
    }
}

// Call after the board has opened.
inline void i2c_fail_after(size_t transfers)
{
    i2c_fail_after_count() = transfers;
    vb_clock_add_hook(i2c_fail_after_hook);
}
