// A picture that cannot be read for want of memory or of descriptors is refused as such, never as
// a file that cannot be read: the machine's state says nothing of the file. Under real limits, in
// a child process of the test (for address space, a process started afresh).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "limited_read/limited_read.h"

#include "test_dir.h"

namespace {

// What `run` gives, as the exit status of a child process that runs it; -1 when the child did
// not exit.
int in_child(const std::function<int()>& run)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(run());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The descriptor an open would get now: the lowest free one.
rlim_t next_descriptor()
{
    const int next = dup(STDIN_FILENO);
    close(next);
    return static_cast<rlim_t>(next);
}

// A camera view as a PNG and as a progressive JPEG, of grey levels that vary over the picture.
std::vector<std::string> camera_view_files(const std::string& dir)
{
    cv::Mat grey(1080, 1920, CV_8UC1);
    cv::randu(grey, 0, 256);
    const std::vector<std::string> names{dir + "/view.png", dir + "/view.jpg"};
    EXPECT_TRUE(cv::imwrite(names[0], grey));
    EXPECT_TRUE(cv::imwrite(names[1], grey, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    return names;
}

// What reading FILE came to in a process started afresh with MIB of address space to spare
// (limited_read/picture_read_limited.cpp); -1 when it did not exit.
int read_limited(const std::string& file, unsigned long mib)
{
    const std::string spare = std::to_string(mib);
    return in_child([&] {
        execl(PICTURE_READ_LIMITED_PATH, PICTURE_READ_LIMITED_PATH, file.c_str(), spare.c_str(),
              static_cast<char*>(nullptr));
        return OTHER;
    });
}

TEST(PictureFileShortage, NoDescriptorLeftIsNoFaultOfTheFile)
{
    const std::string dir = test_dir("files");
    for (const std::string& file : camera_view_files(dir))
        EXPECT_EQ(in_child([&] {
                      const rlimit none_left{next_descriptor(), next_descriptor()};
                      return setrlimit(RLIMIT_NOFILE, &none_left) == 0 ? read_view(file) : OTHER;
                  }),
                  NO_DESCRIPTOR)
            << file;
}

// What a decode of a camera view may hold at once, 12 bytes a pixel: no decode starts without
// that much room, since a library behind the decoders can end the process when an allocation
// fails.
constexpr unsigned long DECODE_ROOM = 12ul * 1920 * 1080;

// From no room beyond what the process holds to room to spare: every level reads the picture or
// says that memory ran short, none with less room than a decode holds reads it, and the last
// reads it. Each read runs in a process of its own started afresh, so that a level means the same
// whichever tests ran before in this one: memory that earlier work freed, in the heap or in a
// thread's arena, is room that no limit on top of the address space held would show.
TEST(PictureFileShortage, NoMemoryLeftIsNoFaultOfTheFile)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#endif
    const std::string dir = test_dir("files");
    for (const std::string& file : camera_view_files(dir)) {
        int outcome = OTHER;
        for (const unsigned long mib : {0, 1, 2, 4, 8, 16, 24, 32, 48, 64, 512}) {
            outcome = read_limited(file, mib);
            const std::string at = file + " with " + std::to_string(mib) + " MiB to spare";
            EXPECT_TRUE(outcome == READ || outcome == NO_MEMORY) << at << " gave " << outcome;
            if ((mib << 20) < DECODE_ROOM) {
                EXPECT_NE(outcome, READ) << at << ": a decode started without room for it";
            }
        }
        EXPECT_EQ(outcome, READ) << file;
    }
}

} // namespace
