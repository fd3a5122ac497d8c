// Glyph tables of the display units' fonts, used only for the pixel widths of the
// edit view's selection and cursor fills.
//
// Only a few rows are known from the displays' fonts: "A" of the fixed font 0 and of
// the proportional fonts 2 and 4, and "i" of font 2. Every other character has a
// six-column record (five columns and a blank spacing column), the width of the fixed
// font, so the edit view's widths match the displays only for the known rows.
#include <array>

#include "drivers/display/rdu_msge.h"

namespace rdu_msge {

namespace {

template <size_t RecordSize>
using rdu_font_table = std::array<BYTE, RDU_FONT_RECORDS * RecordSize>;

struct rdu_font_row {
  BYTE c;
  std::array<BYTE, 9> record;  // width, then the columns
};

template <size_t RecordSize, size_t N>
constexpr rdu_font_table<RecordSize> rdu_font_build(const std::array<rdu_font_row, N>& rows) {
  rdu_font_table<RecordSize> t{};
  for (size_t r = 0; r < RDU_FONT_RECORDS; ++r) {
    BYTE* rec = t.data() + r * RecordSize;
    rec[0] = 6;
    for (size_t col = 1; col <= 5; ++col) rec[col] = 0x7F;
    rec[6] = 0x00;
  }
  for (const rdu_font_row& row : rows) {
    BYTE* rec = t.data() + static_cast<size_t>(row.c - 0x20) * RecordSize;
    for (size_t i = 0; i < RecordSize; ++i) rec[i] = 0;
    for (size_t i = 0; i <= row.record[0] && i < RecordSize; ++i) rec[i] = row.record[i];
  }
  return t;
}

constexpr std::array<rdu_font_row, 1> rdu_font_rows0 = {{
    {'A', {6, 126, 9, 9, 9, 126, 0}},
}};
constexpr std::array<rdu_font_row, 2> rdu_font_rows2 = {{
    {'A', {5, 126, 9, 9, 126, 0}},
    {'i', {2, 125, 0}},
}};
constexpr std::array<rdu_font_row, 1> rdu_font_rows4 = {{
    {'A', {8, 124, 126, 11, 9, 11, 126, 124, 0}},
}};
constexpr std::array<rdu_font_row, 0> rdu_font_rows_none = {};

constexpr rdu_font_table<8> CharacterSet0 = rdu_font_build<8>(rdu_font_rows0);
constexpr rdu_font_table<8> CharacterSet1 = rdu_font_build<8>(rdu_font_rows_none);
constexpr rdu_font_table<8> CharacterSet2 = rdu_font_build<8>(rdu_font_rows2);
constexpr rdu_font_table<8> CharacterSet3 = rdu_font_build<8>(rdu_font_rows_none);
constexpr rdu_font_table<9> CharacterSet4 = rdu_font_build<9>(rdu_font_rows4);
constexpr rdu_font_table<8> CharacterSet5 = rdu_font_build<8>(rdu_font_rows_none);

}  // namespace

const BYTE* const CharacterSet[8] = {CharacterSet0.data(), CharacterSet1.data(), CharacterSet2.data(),
                                     CharacterSet3.data(), CharacterSet4.data(), CharacterSet5.data(),
                                     CharacterSet0.data(), CharacterSet0.data()};
const WORD CharacterSetWidth[8] = {8, 8, 8, 8, 9, 8, 8, 8};

const BYTE* rdu_glyph_record(BYTE font, BYTE c) {
  if (c < 0x20) return nullptr;
  const BYTE f = static_cast<BYTE>(font % 8);
  return CharacterSet[f] + static_cast<size_t>(c - 0x20) * CharacterSetWidth[f];
}

}  // namespace rdu_msge
