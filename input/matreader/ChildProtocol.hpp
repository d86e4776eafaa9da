#pragma once

#include <cstdint>

namespace matreader::protocol {

// What the v7.3 child sends through its pipe, in the machine's own byte order. A variable is
//   found: 'F', an array, 'E'        absent: 'A', 'E'
// and an array is one of
//   'N' class rank dims... count values...    (numbers as doubles)
//   'T' class rank dims... byteCount utf8...  (text)
//   'C' class rank dims... then numel arrays  (cell)
//   'S' class rank dims... fieldCount names... then numel * fieldCount arrays, element-major
//   'K' kind class rank dims...                (a kind that is not read: u8 ArrayKind)
//   'V' class rank dims... count values...    (numbers as doubles, sent a slab at a time; only
//                                              for a variable asked for as a stream)
// where class and names are u32 length + bytes, rank u32, dims and counts u64. Wherever an array
// is due, 'D' (damaged) or 'R' (refused) with a message can stand instead; the child then stops.
// Asked for no name, the child lists the variables: 'L' count names... 'E'.
enum Mark : std::uint8_t {
    found = 'F',
    list = 'L',
    absent = 'A',
    end = 'E',
    numeric = 'N',
    text = 'T',
    cell = 'C',
    structure = 'S',
    kindOnly = 'K',
    streamed = 'V',
    damagedMark = 'D',
    refusedMark = 'R',
};

constexpr std::uint32_t kMaxRank = 64;
constexpr std::uint32_t kMaxFields = 1 << 16;
constexpr std::uint32_t kMaxNameLength = 1 << 12;

}  // namespace matreader::protocol
