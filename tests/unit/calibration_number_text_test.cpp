// A number in a calibration file is taken only as the parser reads it as written: the parser keeps
// the low 32 bits of a whole number (4294968678 reads as 1382), reads one with a leading zero as
// octal, a real beyond the doubles as infinity and a nonzero one below them as zero, and reads no
// number at all of 1E5; every such number is refused, quoted as written, wherever it stands as a
// value. The values each row expects were found by parsing the row's text with the library.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>

#include "calibration_check.h"
#include "vboard/rig.h"

namespace {

// The text of the nodes NAMES of the rig's true calibration, without the YAML header.
std::string truth_text(std::initializer_list<const char*> names)
{
    const vb_rig_truth& t = vb_rig();
    const std::pair<const char*, const cv::Mat*> nodes[] = {
        {"M2", &t.M2}, {"D2", &t.D2}, {"R1", &t.R1}, {"R2", &t.R2}, {"P1", &t.P1}, {"P2", &t.P2}};
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    for (const char* name : names)
        for (const auto& [n, m] : nodes)
            if (std::string(n) == name)
                fs << name << *m;
    const std::string text = fs.releaseAndGetString();
    return text.substr(text.find("---\n") + 4);
}

// The rig's true intrinsics, with M1 and D1 written out here so that a row can put its own text at
// one place: FOCAL (M1's first focal length, 1400), ZERO (M1's element (0, 1)), CENTRE (its cx,
// 962.5), ROWS (its row count) or LENS (D1's first tangential coefficient, 0). TAIL ends the text.
std::string intrinsics(const std::string& place = "", const std::string& number = "",
                       const std::string& tail = "")
{
    const auto at = [&](const char* p, const char* value) {
        return place == p ? number : std::string(value);
    };
    return "%YAML:1.0\n---\nM1: !!opencv-matrix\n   rows: " + at("ROWS", "3") +
           "\n   cols: 3\n   dt: d\n   data: [ " + at("FOCAL", "1400.") + ", " + at("ZERO", "0.") +
           ", " + at("CENTRE", "962.5") + ", 0., 1400., 537., 0., 0., 1. ]\n" +
           "D1: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n   data: [ -0.12, 0.05, " +
           at("LENS", "0.") + ", 0., 0. ]\n" + truth_text({"M2", "D2"}) + tail;
}

std::string extrinsics()
{
    return "%YAML:1.0\n---\n" + truth_text({"R1", "R2", "P1", "P2"});
}

// What the check says of the intrinsics text: "" when the calibration is taken, else the reason
// given on the intrinsics file, or the file and the reason when another file is at fault.
std::string verdict(const std::string& text)
{
    camera_calib_t cam[2];
    const calibration_fault_t fault = check_calibration(text, extrinsics(), cam);
    if (!fault.file)
        return "";
    return fault.file == std::string(INTRINSICS_FILE) ? fault.reason
                                                       : fault.file + std::string(": ") + fault.reason;
}

std::string misread(const std::string& number)
{
    return "the number " + number + " cannot be read as written";
}

TEST(CalibrationNumberText, TheTrueCalibrationWrittenOutHereIsTaken)
{
    EXPECT_EQ(verdict(intrinsics()), "");
}

TEST(CalibrationNumberText, NumbersAreTakenOnlyAsTheParserReadsThemAsWritten)
{
    const std::string not_finite = "\"D1\" holds a value that is not finite";
    const struct {
        const char* place;
        std::string number;
        std::string verdict;
    } cases[] = {
        // Whole numbers past 32 bits, read as their low 32 bits.
        {"FOCAL", "4294968678", misread("4294968678")}, // read as 1382
        {"FOCAL", "4294967297", misread("4294967297")}, // read as 1
        {"FOCAL", "4294967296", misread("4294967296")}, // read as 0
        {"FOCAL", "2147485048", misread("2147485048")}, // read as -2147482248
        {"FOCAL", "0x100000578", misread("0x100000578")}, // read as 1400
        {"FOCAL", "-4294966896", misread("-4294966896")}, // read as 400
        {"ROWS", "4294967299", misread("4294967299")},    // read as 3
        {"ROWS", "2147483651", misread("2147483651")},    // read as -2147483645
        // The ends of 32 bits: one past either end is read as the other end.
        {"LENS", "2147483648", misread("2147483648")},   // read as -2147483648
        {"LENS", "-2147483649", misread("-2147483649")}, // read as 2147483647
        {"LENS", "2147483647", "\"D1\" value 2147483647 is outside the fixed-point range"},
        {"LENS", "-2147483648", "\"D1\" value -2147483648 is outside the fixed-point range"},
        // A leading zero makes the digits octal.
        {"FOCAL", "01400", misread("01400")}, // read as 768
        {"CENTRE", "0777", misread("0777")},  // read as 511
        {"CENTRE", "0962", misread("0962")},  // no octal number: not read at all
        {"ROWS", "03", ""},                   // 3 either way
        {"ZERO", "00", ""},
        // An upper-case E right after the digits ends the number there.
        {"FOCAL", "14E2", misread("14E2")},
        {"FOCAL", "14e2", ""},
        {"FOCAL", "1.4E+03", ""},
        // Reals beyond the doubles, or below them.
        {"FOCAL", "1e400", misread("1e400")},       // read as infinity
        {"ZERO", "1e-400", misread("1e-400")},      // read as 0
        {"LENS", "2e-324", misread("2e-324")},      // read as 0
        {"LENS", "1.8e308", misread("1.8e308")},    // read as infinity
        {"LENS", "-1e999", misread("-1e999")},      // read as minus infinity
        {"ZERO", ".1e-400", misread(".1e-400")},    // read as 0
        {"ZERO", "-.5e-400", misread("-.5e-400")},  // read as -0
        {"LENS", "4.9e-324", ""},                   // the smallest double
        {"LENS", "1e-320", ""},                     // the double nearest to it
        {"LENS", "1.7976931348623157e+308", "\"D1\" value 1.7976931348623157e+308 is outside the "
                                            "fixed-point range"}, // the largest double
        // Infinity and NaN written as such are read as such, and refused as not finite.
        {"LENS", ".Inf", not_finite},
        {"LENS", "-.Inf", not_finite},
        {"LENS", ".Nan", not_finite},
        // The forms the library writes, and others read as written.
        {"FOCAL", "1400", ""},
        {"FOCAL", "+1400", ""},
        {"FOCAL", "1.4e+03", ""},
        {"FOCAL", "1.3999999999999999e+03", ""},
        {"FOCAL", "1400.0000000000000000000001", ""},
        {"FOCAL", "0x578", ""},
        {"FOCAL", "0X578", ""},
        {"ROWS", "0x3", ""},
        {"CENTRE", "0962.5", ""}, // a real's digits are decimal
        {"CENTRE", ".9625e3", ""},
        {"LENS", ".5", ""},
        {"LENS", "-.5", ""},
        {"ZERO", "-0", ""},
        {"ZERO", "-0.", ""},
        {"ZERO", ".0", ""},
        {"ZERO", "0e0", ""},
        {"ZERO", "0x0", ""},
        // A long number is quoted cut short, a byte that is no printable character escaped.
        {"FOCAL", "1" + std::string(40, '0'), misread("1" + std::string(31, '0') + "...")},
        {"FOCAL", "1400\x01\xff", misread("1400\\x01\\xFF")},
    };
    for (const auto& k : cases)
        EXPECT_EQ(verdict(intrinsics(k.place, k.number)), k.verdict)
            << k.place << " " << k.number;
}

// A number is judged wherever the parser reads it as a value, in a node the load uses or not; text
// that the parser does not read as a number is not.
TEST(CalibrationNumberText, NumbersAreJudgedWhereverTheParserReadsThemAsValues)
{
    const std::string refused = misread("4294967296");
    const struct {
        std::string tail;
        std::string verdict;
    } cases[] = {
        {"note: 4294967296\n", refused},
        {"note: -4294967296\n", misread("-4294967296")},
        {"note: [1, 4294967296]\n", refused},
        {"note: [1,\n    4294967296]\n", refused},
        {"note: {a: 4294967296}\n", refused},
        {"note: {a:4294967296}\n", refused},
        {"note:\n  - 4294967296\n", refused},
        {"note:\n  -4294967296\n", misread("-4294967296")},
        {"note:\n  - - 4294967296\n", refused},
        {"note: !!int 4294967296\n", refused},
        {"note: 4294967296 # a comment\n", refused},
        {"note: 4294967296#a comment\n", refused},
        {"note: a b: 4294967296\n", refused}, // a mapping with the key "a b"
        {"note: [\"a\", 4294967296]\n", refused},
        {"note: [a #b, 4294967296]\n", refused}, // "#" within a plain text is text
        // Not numbers to the parser.
        {"# 4294967296\n", ""},
        {"note: 1 # 4294967296\n", ""},
        {"note: \"4294967296\"\n", ""},
        {"note: '4294967296'\n", ""},
        {"note: \"a\\\" 4294967296\"\n", ""},
        {"note: 'a'' 4294967296'\n", ""},
        {"4294967296: 1\n", ""},
        {"note: {4294967296: 1}\n", ""},
        {"note: {\"a\": 1, b 4294967296: 1}\n", ""},
        {"note: the 4294967296th\n", ""},
        {"note: a, 4294967296\n", ""},
        {"note: [a 4294967296]\n", ""},
        {"note: [a: 4294967296]\n", ""},
        {"note: {a: b 4294967296}\n", ""},
        {"note: {a: b: 4294967296}\n", ""},
        {"note: [- 4294967296]\n", ""},
        // A number followed by more text is no value: the parser refuses it.
        {"note: 4294967296 x\n", "the file cannot be parsed"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(verdict(intrinsics("", "", k.tail)), k.verdict) << k.tail;
}

// The header line is the parser's own, whatever follows "%YAML" on it.
TEST(CalibrationNumberText, TheHeaderLineIsNotJudged)
{
    std::string text = intrinsics();
    text.insert(text.find('\n'), " 4294967296");
    EXPECT_EQ(verdict(text), "");
}

} // namespace
