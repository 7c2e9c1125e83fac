// The VBOARD_* settings as the board reads them: which values it takes and which it refuses.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "vboard/settings.h"

namespace {

// Reads the settings with only VBOARD_FAULTS set, as given.
bool faults_accepted(const std::string& faults, std::string* error)
{
    for (const char* name : {"VBOARD_CLOCK", "VBOARD_SOURCE", "VBOARD_SIGNAL", "VBOARD_FRAME_FD"})
        unsetenv(name);
    setenv("VBOARD_FAULTS", faults.c_str(), 1);
    vb_settings settings;
    const bool ok = vb_settings_from_env(&settings, error);
    unsetenv("VBOARD_FAULTS");
    return ok;
}

// The faults of the README's table, and values that come close to them.
TEST(Settings, FaultsAreTheTablesNames)
{
    const char* accepted[] = {
        "xlnk", "open", "alloc:1", "alloc:20", "map:iic", "map:vtc", "map:vdma", "map:fb0",
        "unmap:fb7", "i2c-nak:mux", "i2c-arb:expander", "i2c-stall:hdmi-tx", "i2c-nak:hdmi-rx",
        "i2c-busy", "vdma-lookup", "vtc-lookup", "vdma-reset-stuck", "vdma-halted:mm2s",
        "vdma-halted:s2mm", "vdma-no-fsync", "vtc-init", "vtc-reset-stuck",
        "xlnk,alloc:3,map:fb2",
    };
    for (const char* faults : accepted) {
        std::string error;
        EXPECT_TRUE(faults_accepted(faults, &error)) << faults << ": " << error;
    }
    const char* refused[] = {
        "alloc:0", "alloc:", "alloc:01", "alloc:1x", "map:fb8", "map:", "map:iicx", "xmap:iic",
        "i2c-nak:", "i2c-nak:bus", "i2c-busy:mux", "vdma-halted:", "vdma-halted:both",
        "xlnk2", "XLNK", "xlnk,,open", "vtc",
    };
    for (const char* faults : refused) {
        std::string error;
        EXPECT_FALSE(faults_accepted(faults, &error)) << faults;
        EXPECT_EQ(error.rfind("VBOARD_FAULTS: unknown fault '", 0), 0u) << faults << ": " << error;
    }
}

} // namespace
