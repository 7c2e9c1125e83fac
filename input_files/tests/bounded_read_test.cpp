// The one way in: a regular file is read whole within its bound; a file one byte past the bound
// shows as too large having been read only to the bound + 1; special files are refused at once,
// a FIFO without a writer included (the test would hang otherwise); a link to a regular file is
// followed, a link to a special file is refused as that file.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "input_files/bounded_read.h"

#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t BOUND = 100;

class BoundedReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_dir("files");
    }

    std::string put(const std::string& name, const std::string& bytes)
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return dir + "/" + name;
    }

    std::string dir;
};

TEST_F(BoundedReadTest, EachKindOfFileGetsItsAnswer)
{
    const std::string at_bound(BOUND, 'a');
    put("regular", "12\n");
    put("at_bound", at_bound);
    put("past_bound", at_bound + "b" + std::string(5000, 'c'));
    put("empty", "");
    fs::create_directories(dir + "/directory");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    fs::create_symlink(dir + "/fifo", dir + "/link_to_fifo");
    fs::create_symlink(dir + "/regular", dir + "/link_to_regular");
    fs::create_symlink(dir + "/nowhere", dir + "/dangling_link");
    fs::create_symlink(dir + "/loop", dir + "/loop");
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir + "/socket";
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const struct {
        const char* name;
        read_refusal refusal;
        std::string bytes;
    } cases[] = {
        {"regular", read_refusal::none, "12\n"},
        {"missing", read_refusal::missing, ""},
        {"dangling_link", read_refusal::missing, ""},
        // A file where a directory is expected on the way (calib/ replaced by a file).
        {"regular/inside", read_refusal::missing, ""},
        {"socket", read_refusal::not_regular, ""},
        {"loop", read_refusal::unreadable, ""},
        {"fifo", read_refusal::not_regular, ""},
        {"directory", read_refusal::not_regular, ""},
        {"link_to_fifo", read_refusal::not_regular, ""},
        {"link_to_regular", read_refusal::none, "12\n"},
        {"at_bound", read_refusal::none, at_bound},
        {"past_bound", read_refusal::too_large, at_bound + "b"},
        {"empty", read_refusal::none, ""},
    };
    for (const auto& c : cases) {
        std::string bytes = "left over";
        EXPECT_EQ(read_bounded(dir + "/" + c.name, BOUND, &bytes), c.refusal) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
    close(listening);
}

// A regular file whose read fails: the process's own memory, read from address 0, which no
// process maps. In a child with an alarm, so that a reader that tries again forever fails the
// test instead of freezing it.
TEST(BoundedReadDeathTest, AReadThatFailsIsUnreadable)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(10);
            std::string bytes;
            const bool unreadable =
                read_bounded("/proc/self/mem", BOUND, &bytes) == read_refusal::unreadable;
            std::exit(unreadable && bytes.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(BoundedReadTest, ADeviceIsNotRead)
{
    std::string bytes;
    EXPECT_EQ(read_bounded("/dev/zero", BOUND, &bytes), read_refusal::not_regular);
    EXPECT_EQ(bytes, "");
}

TEST_F(BoundedReadTest, AFileWithoutReadPermissionCannotBeRead)
{
    const std::string path = put("locked", "12\n");
    fs::permissions(path, fs::perms::none);
    std::string bytes;
    const read_refusal refusal = read_bounded(path, BOUND, &bytes);
    if (geteuid() == 0) // the superuser reads it all the same
        EXPECT_EQ(refusal, read_refusal::none);
    else
        EXPECT_EQ(refusal, read_refusal::unreadable);
}

} // namespace
