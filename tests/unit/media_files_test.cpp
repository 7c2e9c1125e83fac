// Files written on the medium: whatever stands at a file's name or at its temporary name (a link
// to a file off the medium, a pipe, a directory), nothing is written through it, nothing blocks,
// and a file is either written whole or its write fails leaving the old one; the calibration pair
// is replaced whole, also when a signal arrives while it is renamed.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "board_fixture.h"
#include "media_call_probe.h"
#include "media_files.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

typedef std::map<std::string, std::string> files_t;

// Every entry under DIR, not following links: a file's bytes, or what else it is.
files_t contents(const std::string& dir)
{
    files_t all;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        const fs::file_status status = entry.symlink_status();
        std::stringstream bytes;
        if (fs::is_symlink(status))
            bytes << "<link to " << fs::read_symlink(entry.path()).string() << ">";
        else if (fs::is_fifo(status))
            bytes << "<fifo>";
        else if (fs::is_directory(status))
            bytes << "<directory>";
        else
            bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
        all[name] = bytes.str();
    }
    return all;
}

// A medium of its own for each test, and a directory beside it that stands for everything off
// the medium, holding one file.
class MediaFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string base = test_dir("files");
        vb_settings settings;
        settings.media = base + "/media";
        outside = base + "/outside";
        calib = settings.media + "/calib";
        open_board({}, settings);
    }

    // A fresh medium with an empty calib/ and the outside directory with its one file.
    void fresh()
    {
        fs::remove_all(calib);
        fs::create_directories(calib);
        fs::remove_all(outside);
        fs::create_directories(outside);
        put(outside + "/victim", "outside");
    }
    static void put(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    void link_out(const std::string& name) const { fs::create_symlink(outside + "/victim", calib + "/" + name); }
    void fifo(const std::string& name) const { ASSERT_EQ(mkfifo((calib + "/" + name).c_str(), 0644), 0); }
    void directory(const std::string& name) const { fs::create_directories(calib + "/" + name + "/inside"); }
    // calib/ itself a link to the outside directory.
    void calib_out() const
    {
        fs::remove_all(calib);
        fs::create_directory_symlink(outside, calib);
    }

    std::string outside, calib;
};

const files_t OUTSIDE = {{"victim", "outside"}};

TEST_F(MediaFiles, WriteFileNeverWritesThroughWhatStandsAtItsNames)
{
    struct Case {
        const char* name;
        std::function<void()> make;
        bool written;
        files_t after; // what calib/ holds afterwards
    } cases[] = {
        {"nothing there", [] {}, true, {{"f.txt", "new"}}},
        {"an old file", [&] { put(calib + "/f.txt", "old"); }, true, {{"f.txt", "new"}}},
        {"a link to a file off the medium", [&] { link_out("f.txt"); }, true, {{"f.txt", "new"}}},
        {"a pipe", [&] { fifo("f.txt"); }, true, {{"f.txt", "new"}}},
        {"a directory", [&] { directory("f.txt"); }, false,
         {{"f.txt", "<directory>"}, {"f.txt/inside", "<directory>"}}},
        {"a link at the temporary name", [&] { link_out("f.txt.new"); }, true, {{"f.txt", "new"}}},
        {"a pipe at the temporary name", [&] { fifo("f.txt.new"); }, true, {{"f.txt", "new"}}},
        {"a directory at the temporary name", [&] { directory("f.txt.new"); }, true,
         {{"f.txt", "new"}, {"f.txt.new", "<directory>"}, {"f.txt.new/inside", "<directory>"}}},
    };
    for (const Case& c : cases) {
        fresh();
        c.make();
        EXPECT_EQ(write_file("/media/calib/f.txt", "new"), c.written) << c.name;
        EXPECT_EQ(contents(calib), c.after) << c.name;
        EXPECT_EQ(contents(outside), OUTSIDE) << c.name;
    }
}

TEST_F(MediaFiles, NothingIsWrittenThroughALinkInPlaceOfTheDirectory)
{
    fresh();
    calib_out();
    EXPECT_FALSE(write_file("/media/calib/f.txt", "new"));
    EXPECT_FALSE(write_png("/media/calib/left00.png", png_of(cv::Mat(4, 4, CV_8UC1, cv::Scalar(7)))));
    EXPECT_EQ(replace_files({{"/media/calib/a.yml", "new a"}, {"/media/calib/b.yml", "new b"}})
                  .written,
              (std::vector<bool>{false, false}));
    EXPECT_EQ(contents(outside), OUTSIDE);
}

TEST_F(MediaFiles, PngReplacesALinkWithThePicture)
{
    fresh();
    link_out("left00.png");
    cv::Mat picture(6, 9, CV_8UC1);
    cv::randu(picture, 0, 256);
    ASSERT_TRUE(write_png("/media/calib/left00.png", png_of(picture)));
    EXPECT_EQ(contents(outside), OUTSIDE);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(calib + "/left00.png")));
    const cv::Mat back = cv::imread(calib + "/left00.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.size(), picture.size());
    EXPECT_EQ(cv::norm(back, picture, cv::NORM_INF), 0);
    EXPECT_EQ(contents(calib).size(), 1u); // no temporary left
}

TEST_F(MediaFiles, PairReplacedWholeOrNotAtAll)
{
    struct Case {
        const char* name;
        std::function<void()> make; // besides the two old files
        std::vector<bool> written;
        files_t after;
    } cases[] = {
        {"plain old files", [] {}, {true, true}, {{"a.yml", "new a"}, {"b.yml", "new b"}}},
        {"no old files",
         [&] {
             fs::remove(calib + "/a.yml");
             fs::remove(calib + "/b.yml");
         },
         {true, true},
         {{"a.yml", "new a"}, {"b.yml", "new b"}}},
        {"files left by an interrupted run",
         [&] {
             put(calib + "/a.yml.new", "half");
             link_out("b.yml.new");
         },
         {true, true},
         {{"a.yml", "new a"}, {"b.yml", "new b"}}},
        {"a link and a pipe in place of the old files",
         [&] {
             fs::remove(calib + "/a.yml");
             fs::remove(calib + "/b.yml");
             link_out("a.yml");
             fifo("b.yml");
         },
         {true, true},
         {{"a.yml", "new a"}, {"b.yml", "new b"}}},
        {"a pipe at a temporary name", [&] { fifo("b.yml.new"); }, {true, true},
         {{"a.yml", "new a"}, {"b.yml", "new b"}}},
        {"a directory in place of the second file",
         [&] {
             fs::remove(calib + "/b.yml");
             directory("b.yml");
         },
         {true, false},
         {{"a.yml", "old a"}, {"b.yml", "<directory>"}, {"b.yml/inside", "<directory>"}}},
        {"a directory at the first one's temporary name", [&] { directory("a.yml.new"); },
         {false, true},
         {{"a.yml", "old a"}, {"b.yml", "old b"}, {"a.yml.new", "<directory>"},
          {"a.yml.new/inside", "<directory>"}}},
        // The first file, new on the medium, is written before the second fails: it goes too.
        {"no old files, a directory at the second one's temporary name",
         [&] {
             fs::remove(calib + "/a.yml");
             fs::remove(calib + "/b.yml");
             directory("b.yml.new");
         },
         {true, false},
         {{"b.yml.new", "<directory>"}, {"b.yml.new/inside", "<directory>"}}},
        {"no old files, a directory in place of the second file",
         [&] {
             fs::remove(calib + "/a.yml");
             fs::remove(calib + "/b.yml");
             directory("b.yml");
         },
         {true, false},
         {{"b.yml", "<directory>"}, {"b.yml/inside", "<directory>"}}},
        // The second rename fails after the first was done (here: a directory appears in place
        // of the second file meanwhile): the second new file stays where a load finds it.
        {"the second rename failing after the first",
         [&] {
             static std::string* second;
             second = &calib;
             replacement_step_hook = [](size_t renamed) {
                 if (renamed == 1) {
                     fs::remove(*second + "/b.yml");
                     fs::create_directories(*second + "/b.yml/inside");
                 }
             };
         },
         {true, false},
         {{"a.yml", "new a"}, {"b.yml", "<directory>"}, {"b.yml/inside", "<directory>"},
          {"b.yml.new", "new b"}}},
    };
    for (const Case& c : cases) {
        fresh();
        put(calib + "/a.yml", "old a");
        put(calib + "/b.yml", "old b");
        c.make();
        const std::vector<bool> written =
            replace_files({{"/media/calib/a.yml", "new a"}, {"/media/calib/b.yml", "new b"}})
                .written;
        replacement_step_hook = nullptr;
        EXPECT_EQ(written, c.written) << c.name;
        EXPECT_EQ(contents(calib), c.after) << c.name;
        EXPECT_EQ(contents(outside), OUTSIDE) << c.name;
    }
}

// What a kill leaves at each point of the replacement: until the first rename the old pair and
// both new files under their temporary names, between the renames the new first file and the
// second one's temporary, then the new pair.
size_t kill_at_step;

void exit_at_step(size_t renamed)
{
    if (renamed == kill_at_step)
        _exit(0);
}

TEST_F(MediaFiles, KillDuringThePairReplacementLeavesAWholePairInReach)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const files_t states[] = {
        {{"a.yml", "old a"}, {"b.yml", "old b"}, {"a.yml.new", "new a"}, {"b.yml.new", "new b"}},
        {{"a.yml", "new a"}, {"b.yml", "old b"}, {"b.yml.new", "new b"}},
        {{"a.yml", "new a"}, {"b.yml", "new b"}},
    };
    for (size_t step = 0; step < std::size(states); ++step) {
        fresh();
        put(calib + "/a.yml", "old a");
        put(calib + "/b.yml", "old b");
        kill_at_step = step;
        EXPECT_EXIT(
            {
                replacement_step_hook = exit_at_step;
                replace_files({{"/media/calib/a.yml", "new a"}, {"/media/calib/b.yml", "new b"}});
                std::exit(1);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(contents(calib), states[step]) << "killed at step " << step;
    }
}

int signal_at_step;

void signal_during_renames(size_t renamed)
{
    if (renamed == kill_at_step)
        raise(signal_at_step);
}

// A signal that arrives during the renames ends the process once they are done: the new pair is
// whole.
TEST_F(MediaFiles, SignalDuringTheRenamesWaitsForThem)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const int signal : {SIGTERM, SIGINT})
        for (size_t step = 0; step < 2; ++step) {
            fresh();
            put(calib + "/a.yml", "old a");
            put(calib + "/b.yml", "old b");
            kill_at_step = step;
            signal_at_step = signal;
            EXPECT_EXIT(
                {
                    replacement_step_hook = signal_during_renames;
                    replace_files(
                        {{"/media/calib/a.yml", "new a"}, {"/media/calib/b.yml", "new b"}});
                    std::exit(1);
                },
                ::testing::KilledBySignal(signal), "");
            EXPECT_EQ(contents(calib), (files_t{{"a.yml", "new a"}, {"b.yml", "new b"}}))
                << "signal " << signal << " at step " << step;
        }
}

// The calls that make a write durable, as the medium sees them: each flush by what it flushes and
// each rename by its new name, relative to the medium's root.
class MediaFilesDurability : public MediaFiles {
protected:
    void SetUp() override
    {
        MediaFiles::SetUp();
        fresh();
        put(calib + "/a.yml", "old a");
        put(calib + "/b.yml", "old b");
        const std::string root = fs::path(calib).parent_path().string() + "/";
        fsync_probe = [this, root](int fd) {
            const std::string path = descriptor_path(fd);
            log.push_back("flush " + path.substr(std::min(path.size(), root.size())));
            return log.size() == fail_flush ? EIO : 0;
        };
        rename_probe = [this](const char* to) { log.push_back(std::string("rename ") + to); };
    }
    void TearDown() override
    {
        fsync_probe = nullptr;
        rename_probe = nullptr;
    }

    std::vector<std::string> log;
    size_t fail_flush = 0; // the flush, counted from 1, that fails; 0: none
};

// A new file's content is on the medium before its name points at it, and the rename itself is
// made durable after it: a power loss leaves the old content or the new, never an empty file.
TEST_F(MediaFilesDurability, ContentIsFlushedBeforeItsRenameAndTheRenameAfter)
{
    EXPECT_TRUE(write_file("/media/calib/a.yml", "new a"));
    EXPECT_EQ(log, (std::vector<std::string>{"flush calib/a.yml.new", "rename a.yml", "flush calib"}));
    log.clear();
    EXPECT_EQ(replace_files({{"/media/calib/a.yml", "new a"}, {"/media/calib/b.yml", "new b"}})
                  .written,
              (std::vector<bool>{true, true}));
    EXPECT_EQ(log, (std::vector<std::string>{"flush calib/a.yml.new", "flush calib",
                                             "flush calib/b.yml.new", "flush calib",
                                             "rename a.yml", "flush calib", "rename b.yml",
                                             "flush calib"}));
}

// A flush that fails (a full or failing medium) fails the write before anything is renamed, and
// whatever the write had made so far is removed: the old files stay, no temporary is left.
TEST_F(MediaFilesDurability, AFailedFlushLeavesTheOldFilesAndNoTemporary)
{
    const files_t old = {{"a.yml", "old a"}, {"b.yml", "old b"}};
    fail_flush = 1;
    EXPECT_FALSE(write_file("/media/calib/a.yml", "new a"));
    EXPECT_EQ(contents(calib), old);
    const struct {
        size_t fail_flush;
        std::vector<bool> written;
    } cases[] = {
        {1, {false, true}}, // the first file's content
        {2, {false, true}}, // its directory entry
        {3, {true, false}}, // the second file's content
        {4, {true, false}}, // its directory entry
    };
    for (const auto& c : cases) {
        log.clear();
        fail_flush = c.fail_flush;
        const replacement_t done =
            replace_files({{"/media/calib/a.yml", "new a"}, {"/media/calib/b.yml", "new b"}});
        EXPECT_EQ(done.written, c.written) << c.fail_flush;
        EXPECT_EQ(done.renamed, 0u) << c.fail_flush;
        EXPECT_EQ(contents(calib), old) << c.fail_flush;
    }
}

} // namespace
