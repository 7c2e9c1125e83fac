// Files replaced on the medium as a set: all of them or none, whatever holds their names or the
// names of their temporary files.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "media_files.h"

namespace {

namespace fs = std::filesystem;

// Every entry under DIR: a file's bytes, or "<directory>".
std::map<std::string, std::string> contents(const std::string& dir)
{
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        std::stringstream bytes;
        if (entry.is_directory())
            bytes << "<directory>";
        else
            bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
        all[name] = bytes.str();
    }
    return all;
}

TEST(MediaFiles, ReplacedAllOrNone)
{
    vb_settings settings;
    settings.media = ::testing::TempDir() + "media_files_" + std::to_string(getpid());
    open_board({}, settings);
    const std::string calib = settings.media + "/calib";
    const auto put = [&](const std::string& name, const std::string& text) {
        std::ofstream(calib + "/" + name, std::ios::binary) << text;
    };
    const auto directory = [&](const std::string& name) {
        fs::create_directories(calib + "/" + name + "/inside");
    };

    typedef std::map<std::string, std::string> files_t;
    struct Case {
        const char* name;
        std::function<void()> make; // besides the two old files
        std::vector<bool> written;
        files_t after;              // besides what `make` left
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
             put("a.yml.new", "half");
             put("b.yml.old", "stale");
         },
         {true, true},
         {{"a.yml", "new a"}, {"b.yml", "new b"}}},
        {"a directory in place of the second file",
         [&] {
             fs::remove(calib + "/b.yml");
             directory("b.yml");
         },
         {true, false},
         {{"a.yml", "old a"}, {"b.yml", "<directory>"}, {"b.yml/inside", "<directory>"}}},
        {"a directory in place of the first one's temporary file", [&] { directory("a.yml.new"); },
         {false, true},
         {{"a.yml", "old a"}, {"b.yml", "old b"}, {"a.yml.new", "<directory>"},
          {"a.yml.new/inside", "<directory>"}}},
        // The first file is already replaced when the second cannot step aside: the first comes
        // back.
        {"the second one's old file cannot step aside", [&] { directory("b.yml.old"); },
         {true, false},
         {{"a.yml", "old a"}, {"b.yml", "old b"}, {"b.yml.old", "<directory>"},
          {"b.yml.old/inside", "<directory>"}}},
    };
    for (const Case& c : cases) {
        fs::remove_all(calib);
        fs::create_directories(calib);
        put("a.yml", "old a");
        put("b.yml", "old b");
        c.make();
        const std::vector<bool> written =
            replace_files({{"/media/calib/a.yml", "new a"}, {"/media/calib/b.yml", "new b"}});
        EXPECT_EQ(written, c.written) << c.name;
        EXPECT_EQ(contents(calib), c.after) << c.name;
    }
}

} // namespace
