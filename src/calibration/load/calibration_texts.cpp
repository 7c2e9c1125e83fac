#include "calibration_texts.h"

#include <cstdint>
#include <cstdio>

#include "calibration_check.h"

namespace {

constexpr uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001b3ull;

// The text of a calibration file of NODES, with the pair text PAIR when it is not empty.
std::string yaml_of(const node_list& nodes, const std::string& pair)
{
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    for (const auto& [name, mat] : nodes)
        fs << name << *mat;
    if (!pair.empty())
        fs << PAIR_NODE << pair;
    return fs.releaseAndGetString();
}

// The 64-bit FNV-1a hash of TEXT, in hex.
std::string fnv1a_hex(const std::string& text)
{
    uint64_t hash = FNV_OFFSET_BASIS;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * FNV_PRIME;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

} // namespace

file_texts_t pair_of(const node_list& intrinsic_nodes, const node_list& extrinsic_nodes)
{
    const std::string pair =
        fnv1a_hex(yaml_of(intrinsic_nodes, "") + yaml_of(extrinsic_nodes, ""));
    return {yaml_of(intrinsic_nodes, pair), yaml_of(extrinsic_nodes, pair)};
}
