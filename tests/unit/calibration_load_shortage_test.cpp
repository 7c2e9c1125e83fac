// A load that cannot have what it needs (an allocation, a descriptor) stops with a line naming
// the resource and keeps the calibration in force; it never blames the files.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "allocation_probe.h"
#include "board_fixture.h"
#include "calibration_load.h"
#include "main.h"
#include "media_call_probe.h"
#include "resource_shortage.h"
#include "runtime/hw_runtime.h"
#include "test_dir.h"
#include "vboard/rig.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

const std::string RESTORED = "Stereo calibration parameters restored\n";
const std::string NO_MEMORY = "Error: the calibration cannot be read: not enough memory\n";
const std::string NO_DESCRIPTOR =
    "Error: the calibration cannot be read: not enough file descriptors\n";

// The rig's true calibration stored on a fresh medium and loaded once: the calibration in force
// that a load cut short must keep.
class CalibrationLoadShortage : public ::testing::Test {
protected:
    void SetUp() override
    {
        calib = open_board_with_calib_dir();
        for (auto [table, words] :
             {std::pair{&cameraMA_l_fix, 9}, {&cameraMA_r_fix, 9}, {&irA_l_fix, 9},
              {&irA_r_fix, 9}, {&distC_l_fix, 5}, {&distC_r_fix, 5}})
            *table = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(4 * words));
        const vb_rig_truth& t = vb_rig();
        cv::FileStorage in(calib + "/intrinsics.yml", cv::FileStorage::WRITE);
        in << "M1" << t.M1 << "D1" << t.D1 << "M2" << t.M2 << "D2" << t.D2;
        in.release();
        cv::FileStorage ex(calib + "/extrinsics.yml", cv::FileStorage::WRITE);
        ex << "R1" << t.R1 << "R2" << t.R2 << "P1" << t.P1 << "P2" << t.P2;
        ex.release();

        CaptureStdout();
        load_calibration(s);
        ASSERT_EQ(GetCapturedStdout(), RESTORED);
        in_force = s.M1.clone();
    }

    // Whether the calibration loaded in SetUp is still the one in force.
    bool kept() const
    {
        return s.have_calibration && cv::norm(s.M1, in_force, cv::NORM_INF) == 0.0;
    }

    std::string calib; // the host path of the medium's calib/
    loop_state_t s;
    cv::Mat in_force;
};

// Whether PATH is the file NAME of any directory.
bool names(const char* path, const std::string& name)
{
    const std::string p = path;
    return p.size() > name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0 &&
           p[p.size() - name.size() - 1] == '/';
}

// Keeps what is allocated from now on out of the leak check of the sanitizer build, or no longer.
// The library's matrices leak their buffer when the allocation of their bookkeeping that follows
// it fails, which the checker would take for the system's leak.
void leaks_unchecked(bool unchecked)
{
#if defined(__SANITIZE_ADDRESS__)
    if (unchecked)
        __lsan_disable();
    else
        __lsan_enable();
#else
    (void)unchecked;
#endif
}

// The errors an open gives when the process (EMFILE) or the whole system (ENFILE) has no
// descriptor left, or the kernel no memory, and the resource the system must name for each.
const struct {
    int error;
    const char* resource;
} OPEN_SHORTAGES[] = {
    {EMFILE, "file descriptors"},
    {ENFILE, "file descriptors"},
    {ENOMEM, "memory"},
};

// Each allocation the load makes on its own thread fails in turn, from the first on, until a
// load makes no more than have been tried and restores the pair: every load before it stops for
// memory, blames no file and lets no failure out.
TEST_F(CalibrationLoadShortage, AnAllocationThatFailsKeepsTheCalibrationInForce)
{
    for (size_t number = 0;; ++number) {
        CaptureStdout();
        const size_t start = allocations_made();
        refuse_allocation(start + number);
        bool loaded = false;
        std::exception_ptr escaped;
        leaks_unchecked(true);
        try {
            loaded = load_calibration(s);
        } catch (...) {
            escaped = std::current_exception(); // allocates nothing, as one may still be refused
        }
        leaks_unchecked(false);
        refuse_allocation(NO_ALLOCATION);
        const bool none_refused = allocations_made() - start <= number;
        const std::string out = GetCapturedStdout();
        const std::string at = "allocation " + std::to_string(number) + " refused";
        ASSERT_FALSE(escaped) << at << ": the load let the failure out";
        if (none_refused) {
            EXPECT_EQ(out, RESTORED) << at;
            EXPECT_GT(number, 0u) << "the load allocated nothing: the test shows nothing";
            break;
        }
        ASSERT_EQ(out, NO_MEMORY) << at;
        EXPECT_FALSE(loaded) << at;
        EXPECT_TRUE(kept()) << at;
    }
}

// "r" with every descriptor of the process taken, in a child of the test with its limit lowered
// to the lowest free one: the load says which resource it lacks, blames neither file, and
// loads nothing. Its line reaches the test through the standard output the child shares.
TEST_F(CalibrationLoadShortage, NoDescriptorLeftKeepsTheCalibrationInForce)
{
    CaptureStdout();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        rlimit descriptors{};
        getrlimit(RLIMIT_NOFILE, &descriptors);
        const int lowest_free = dup(STDIN_FILENO);
        close(lowest_free);
        const rlimit none_left{static_cast<rlim_t>(lowest_free), descriptors.rlim_max};
        const bool limited = setrlimit(RLIMIT_NOFILE, &none_left) == 0;
        const bool loaded = limited && load_calibration(s);
        // Looked at with the limit back, as the sanitizers' check of a member call needs a
        // descriptor of its own.
        setrlimit(RLIMIT_NOFILE, &descriptors);
        std::fflush(nullptr);
        _exit(limited && !loaded && kept() ? 0 : 1);
    }
    int status = -1;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(GetCapturedStdout(), NO_DESCRIPTOR);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Either calibration file whose open fails for want of a resource: the load names the resource
// and keeps the calibration in force, where taking the error for the file's own would say that
// the file cannot be opened.
TEST_F(CalibrationLoadShortage, AnOpenRefusedForWantOfAResourceBlamesNoFile)
{
    for (const char* file : {"intrinsics.yml", "extrinsics.yml"})
        for (const auto& shortage : OPEN_SHORTAGES) {
            open_refusal_probe = [&](const char* path) {
                return names(path, file) ? shortage.error : 0;
            };
            CaptureStdout();
            const bool loaded = load_calibration(s);
            open_refusal_probe = nullptr;
            const std::string at = std::string(file) + ", errno " + std::to_string(shortage.error);
            EXPECT_FALSE(loaded) << at;
            EXPECT_EQ(GetCapturedStdout(),
                      "Error: the calibration cannot be read: not enough " +
                          std::string(shortage.resource) + "\n")
                << at;
            EXPECT_TRUE(kept()) << at;
        }
}

// The pair count file whose open fails for want of a resource: the count is not read, and the
// shortage goes up to the calibration's step, which names it, without a word of the file.
TEST_F(CalibrationLoadShortage, APairCountRefusedForWantOfAResourceBlamesNoFile)
{
    std::ofstream(calib + "/info.txt") << "4\n";
    for (const auto& shortage : OPEN_SHORTAGES) {
        open_refusal_probe = [&](const char* path) {
            return names(path, "info.txt") ? shortage.error : 0;
        };
        CaptureStdout();
        std::string thrown = "nothing";
        try {
            u32 count = 0;
            read_pair_count(&count);
        } catch (const resource_shortage_t& e) {
            thrown = e.resource;
        }
        open_refusal_probe = nullptr;
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(thrown, shortage.resource) << "errno " << shortage.error;
        EXPECT_EQ(out, "") << "errno " << shortage.error;
    }
    u32 count = 0;
    EXPECT_TRUE(read_pair_count(&count));
    EXPECT_EQ(count, 4u);
}

} // namespace
