#include "calibration_load.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "calibration.h"
#include "calibration_check.h"
#include "ctrl_thread.h"
#include "main.h"
#include "media_files.h"
#include "quoted_text.h"
#include "resource_shortage.h"

// Defined beside the load that fills them, so that whatever runs the stereo calibration, which
// shares the load's finishing of a pending replacement, links without the process's entry.
ap_fixed<32, 12>* cameraMA_l_fix;
ap_fixed<32, 12>* cameraMA_r_fix;
ap_fixed<32, 12>* irA_l_fix;
ap_fixed<32, 12>* irA_r_fix;
ap_fixed<32, 12>* distC_l_fix;
ap_fixed<32, 12>* distC_r_fix;

namespace {

const char* const PAIR_COUNT_FILE = "/media/calib/info.txt";
// The system writes at most 3 bytes there ("70" and a line end); a few more leave room for
// white space another writer may add.
constexpr size_t PAIR_COUNT_MAX_BYTES = 16;

// Whether a calibration file read with REFUSAL gives the checks a text: one longer than the bound
// is passed on cut after one byte more, and the checks refuse it by its size.
bool has_text(read_refusal refusal)
{
    return refusal == read_refusal::none || refusal == read_refusal::too_large;
}

// Says why calibration FILE, read with REFUSAL, gives no text.
void report_no_text(const char* file, read_refusal refusal)
{
    if (refusal == read_refusal::not_regular)
        std::printf("Error: invalid calibration in %s: the file is not a regular file\n", file);
    else
        std::printf("Error: can not open \"%s\"\n", file);
}

// What became of a replacement of the pair cut short between its renames.
enum class pending_t { none, finished, unfinished };

// The two calibration files as they stand, read without a word.
struct stored_pair_t {
    read_refusal read[2] = {read_refusal::missing, read_refusal::missing}; // intrinsics, extrinsics
    calibration_fault_t fault; // of the two texts together, when both files gave one
    pending_t pending = pending_t::none;
};

// A replacement of the pair cut short between its two renames leaves the new intrinsics beside
// the old extrinsics (none, after the first calibration, or whatever anyone put there since),
// with the new extrinsics still under their temporary name. When that file is there and belongs
// with INTRINSICS, the replacement is finished and the new pair read into CAM; otherwise the file
// belongs with nothing in force and is a leftover.
pending_t finish_cut_short(const std::string& intrinsics, camera_calib_t cam[2])
{
    const std::string partner = std::string(EXTRINSICS_FILE) + TEMPORARY_SUFFIX;
    std::string extrinsics;
    if (read_media_file(partner, CALIBRATION_FILE_MAX_BYTES, &extrinsics) != read_refusal::none ||
        check_calibration(intrinsics, extrinsics, cam).file)
        return pending_t::none;
    return finish_replacement(EXTRINSICS_FILE) ? pending_t::finished : pending_t::unfinished;
}

// Reads and checks the two files into CAM; unless they load as they stand, looks for the rest of
// a replacement cut short and finishes it (the new pair is then in CAM). Anything at the
// extrinsics' name that does not load with the intrinsics is no partner of theirs, whether it is
// missing, of another pair, refused or no file at all: the temporary file that belongs with them
// is then the only copy of their partner, never a leftover.
stored_pair_t read_stored_pair(camera_calib_t cam[2])
{
    stored_pair_t pair;
    std::string intrinsics, extrinsics;
    pair.read[0] = read_media_file(INTRINSICS_FILE, CALIBRATION_FILE_MAX_BYTES, &intrinsics);
    if (!has_text(pair.read[0]))
        return pair;
    pair.read[1] = read_media_file(EXTRINSICS_FILE, CALIBRATION_FILE_MAX_BYTES, &extrinsics);
    if (has_text(pair.read[1]))
        pair.fault = check_calibration(intrinsics, extrinsics, cam);
    const bool loads = has_text(pair.read[1]) && !pair.fault.file;
    if (!loads)
        pair.pending = finish_cut_short(intrinsics, cam);
    return pair;
}

// The calibration the two files hold, read into CAM: the pair as it stands, or the new pair of a
// replacement cut short. False, with the message said, when there is no whole pair to read.
bool read_calibration(camera_calib_t cam[2])
{
    const stored_pair_t pair = read_stored_pair(cam);
    // The texts of a pending pair were just checked whole: they are loaded even if the rename
    // that finishes it failed, and a later load finds the same state and finishes it then.
    if (pair.pending != pending_t::none)
        return true;
    const char* const files[] = {INTRINSICS_FILE, EXTRINSICS_FILE};
    for (int k = 0; k < 2; ++k)
        if (!has_text(pair.read[k])) {
            report_no_text(files[k], pair.read[k]);
            return false;
        }
    if (pair.fault.file)
        std::printf("Error: invalid calibration in %s: %s\n", pair.fault.file,
                    pair.fault.reason.c_str());
    return !pair.fault.file;
}

void commit_calibration(const camera_calib_t cam[2], loop_state_t& s)
{
    s.M1 = cam[0].M;
    s.D1 = cam[0].D;
    s.R1 = cam[0].R;
    s.P1 = cam[0].P;
    s.sP1 = cam[0].sP;
    s.iR1 = cam[0].iR;
    s.M2 = cam[1].M;
    s.D2 = cam[1].D;
    s.R2 = cam[1].R;
    s.P2 = cam[1].P;
    s.sP2 = cam[1].sP;
    s.iR2 = cam[1].iR;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            s.rmap[k][j] = cam[k].map[j];
    std::copy(std::begin(cam[0].camera), std::end(cam[0].camera), cameraMA_l_fix);
    std::copy(std::begin(cam[1].camera), std::end(cam[1].camera), cameraMA_r_fix);
    std::copy(std::begin(cam[0].ir), std::end(cam[0].ir), irA_l_fix);
    std::copy(std::begin(cam[1].ir), std::end(cam[1].ir), irA_r_fix);
    std::copy(std::begin(cam[0].dist), std::end(cam[0].dist), distC_l_fix);
    std::copy(std::begin(cam[1].dist), std::end(cam[1].dist), distC_r_fix);
}

} // namespace

bool read_pair_count(u32* count)
{
    std::string text;
    switch (read_media_file(PAIR_COUNT_FILE, PAIR_COUNT_MAX_BYTES, &text)) {
    case read_refusal::none:
    case read_refusal::too_large:
        break;
    case read_refusal::missing:
        std::printf("Images for calibration not found\n");
        return false;
    case read_refusal::not_regular:
        std::printf("The pair count file %s is not a regular file\n", PAIR_COUNT_FILE);
        return false;
    case read_refusal::no_descriptor: // thrown by read_media_file, never returned
    case read_refusal::no_memory:
    case read_refusal::unreadable:
        std::printf("The pair count file %s cannot be read\n", PAIR_COUNT_FILE);
        return false;
    }
    const char* const blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        std::printf("No pair count in %s\n", PAIR_COUNT_FILE);
        return false;
    }
    const std::string number = text.substr(first, text.find_last_not_of(blanks) + 1 - first);
    // Digits beyond the bound saturate, so no count of digits can overflow.
    const bool within = text.size() <= PAIR_COUNT_MAX_BYTES;
    bool whole = within;
    u32 value = 0;
    for (const char c : number) {
        whole = whole && c >= '0' && c <= '9';
        if (!whole)
            break;
        value = std::min<u32>(value * 10 + static_cast<u32>(c - '0'), MAX_CALIBRATION_PAIRS + 1);
    }
    if (!whole || value > MAX_CALIBRATION_PAIRS) {
        std::printf("Pair count \"%s\" in %s is not a whole number from 0 to %u\n",
                    quoted_text(within ? number : text, PAIR_COUNT_MAX_BYTES).c_str(), PAIR_COUNT_FILE,
                    MAX_CALIBRATION_PAIRS);
        return false;
    }
    *count = value;
    return true;
}

// Everything is read and derived into locals first and reaches the loop state and the tables
// only when all of it is valid: a refused or half-present calibration leaves the earlier one in
// force, and no NaN from a file reaches a table word.
bool load_calibration(loop_state_t& s)
{
    ctrl_flags.read_calibration = false;
    camera_calib_t cam[2];
    bool read = false;
    if (!run_unless_short("Error: the calibration cannot be read: ",
                          [&] { read = read_calibration(cam); }) ||
        !read)
        return false;
    commit_calibration(cam, s);
    std::printf("Stereo calibration parameters restored\n");
    s.have_calibration = true;
    return true;
}

bool finish_pending_replacement()
{
    camera_calib_t cam[2];
    return read_stored_pair(cam).pending != pending_t::unfinished;
}
