// The calibration's side of the board search: the request it sends and the judgement of the
// answer, which crosses a process boundary and is trusted in nothing.
#include "board_search_process.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "board_search.h"
#include "board_search_wire.h"

namespace {

// Whether `corner` is a point of a picture of `size`: finite, and on a pixel of it.
bool in_picture(cv::Point2f corner, cv::Size size)
{
    return std::isfinite(corner.x) && std::isfinite(corner.y) && corner.x >= 0 &&
           corner.y >= 0 && corner.x < static_cast<float>(size.width) &&
           corner.y < static_cast<float>(size.height);
}

// The answer in `bytes` for a board of `boardSize` in a picture of `pictureSize`, when it is one
// the search can give: "found" with every corner of the board, each in the picture; "not found"
// and "library failed" with none. Anything else, however it came about, is no answer: the
// corners go on to the refinement and the calibration, which must never see a corner that
// no search found.
bool parse_answer(const std::string& bytes, cv::Size boardSize, cv::Size pictureSize,
                  board_search_result& result)
{
    board_search_answer answer;
    if (bytes.size() < sizeof answer)
        return false;
    std::memcpy(&answer, bytes.data(), sizeof answer);
    int32_t corners = 0;
    switch (answer.status) {
    case board_search_status::found:
        result.outcome = board_search_outcome::found;
        corners = boardSize.area();
        break;
    case board_search_status::not_found:
        result.outcome = board_search_outcome::not_found;
        break;
    case board_search_status::library_failed:
        result.outcome = board_search_outcome::library_failed;
        break;
    default:
        return false;
    }
    if (answer.corners != corners ||
        bytes.size() != sizeof answer + static_cast<size_t>(corners) * sizeof(cv::Point2f))
        return false;
    result.corners.resize(static_cast<size_t>(corners));
    if (!result.corners.empty())
        std::memcpy(result.corners.data(), bytes.data() + sizeof answer,
                    result.corners.size() * sizeof(cv::Point2f));
    for (const cv::Point2f& corner : result.corners)
        if (!in_picture(corner, pictureSize))
            return false;
    return true;
}

} // namespace

bounded_program_t system_board_search()
{
    return {{program_path("board_search")}, std::chrono::seconds(BOARD_SEARCH_REAL_SECONDS),
            BOARD_SEARCH_CPU_SECONDS, BOARD_SEARCH_ADDRESS_SPACE_BYTES};
}

board_search_result search_board_apart(const cv::Mat& grey, cv::Size boardSize,
                                       const bounded_program_t& program)
{
    const board_search_request request{grey.rows, grey.cols, boardSize.width, boardSize.height};
    // Rows that follow each other in memory go in one piece rather than a send a row.
    const cv::Mat pixels = grey.isContinuous() ? grey : grey.clone();
    const size_t most =
        sizeof(board_search_answer) + static_cast<size_t>(boardSize.area()) * sizeof(cv::Point2f);
    const program_answer_t answer =
        run_bounded(program, {{&request, sizeof request}, {pixels.data, pixels.total()}}, most);
    board_search_result result;
    if (answer.end == program_end_t::answered &&
        parse_answer(answer.body, boardSize, grey.size(), result))
        return result;
    result.corners.clear();
    result.outcome = answer.end == program_end_t::out_of_time ? board_search_outcome::out_of_time
                                                              : board_search_outcome::no_answer;
    return result;
}
