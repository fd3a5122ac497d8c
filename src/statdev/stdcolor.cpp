// Standard colours of the display families.
#include "statdev/stdcolor.h"

#include "platform/report.h"
#include "statdev/statdev.h"

namespace {

// Colour classes by the word's second character.
enum ColourClass { CC_GI = 0, CC_X = 1, CC_SE = 2, CC_MO = 3, CC_OTHER = 4 };

// Only the second character counts, and only in upper case: "AG" gives CC_GI, "Ag" gives CC_OTHER.
// Testing the first character keeps an empty string from being read past its end; a one-character
// string yields its terminator and so CC_OTHER. The string must not be null.
ColourClass colour_class(const char* str) {
  switch (str[0] == '\0' ? '\0' : str[1]) {
    case 'G': case 'I': return CC_GI;
    case 'X': return CC_X;
    case 'S': case 'E': return CC_SE;
    case 'M': case 'O': return CC_MO;
    default: return CC_OTHER;
  }
}

// Codes of the classes G/I, X, S/E, M/O of one family.
struct ColourRow {
  // Indexed by ColourClass 0 to 3. CC_OTHER is 4, one past the end, and must be filtered out
  // before indexing.
  WORD code[4];
};

// The X and S/E code combines the bits of the other two: 85 | 170 = 255.
constexpr ColourRow kRdu{{85, 255, 255, 170}};
constexpr ColourRow kTwoColourOne{{257, 262, 262, 256}};
constexpr ColourRow kTwoColourSection1{{257, 258, 258, 256}};
// Each code is the section 1 code plus 4, for example 257 becomes 261.
constexpr ColourRow kTwoColourSection2{{261, 262, 262, 260}};
constexpr ColourRow kRdu2110{{1, 3, 3, 2}};
constexpr ColourRow kRdu2110Net{{5, 15, 10, 0}};
constexpr ColourRow kStdcolorKaleido{{1, 0, 3, 2}};
constexpr ColourRow kAvenue{{3, 2, 2, 0}};
constexpr ColourRow kStdcolorZandar{{84, 119, 119, 0}};
constexpr ColourRow kKmmv{{1, 2, 2, 0}};
constexpr ColourRow kTsl{{1, 4, 2, 0}};
constexpr ColourRow kAvtk{{4, 5, 5, 0}};
constexpr ColourRow kVezizod{{1, 3, 3, 2}};
constexpr ColourRow kTslc{{1, 3, 2, 0}};

// The family of the device; null for a type without colour codes.
const ColourRow* colour_row(SDVIDX statdev_index) {
  switch (statdev_get_type(statdev_index)) {
    case SD_RDU_3COLOUR: case SD_RDU_1COLOUR: case SD_RDU_2170: case SD_RDU_ULM4: case SD_RDU_ULM4HD:
      return &kRdu;
    case SD_RDU_2COLOUR: {
      // Starts at 0, so a count that is not filled in leads to the section rows and not to the
      // single-section one.
      WORD count = 0;
      statdev_get_info(statdev_index, SDINFO_SECTION_COUNT, &count);
      if (count == 1) return &kTwoColourOne;
      WORD section = 0;
      statdev_get_info(statdev_index, SDINFO_SECTION, &section);
      // A section other than 1 or 2 has no defined codes; it takes section 1's.
      return section == 2 ? &kTwoColourSection2 : &kTwoColourSection1;
    }
    case SD_RDU_2110: {
      // The flag, not the type alone, picks the row here; with it set, the device shares the codes
      // of the network types below.
      WORD flags = 0;
      statdev_get_info(statdev_index, SDINFO_FLAGS, &flags);
      return (flags & SDFLAG_ID_4DIGIT) ? &kRdu2110Net : &kRdu2110;
    }
    case SD_RDU_2110NET: case SD_RDU_2110FRM: case SD_RDU_VIPNET: return &kRdu2110Net;
    case SD_RDU_KALEIDO: case SD_RDU_KLDK2NET: case SD_RDU_KLDK2FRM: case SD_RDU_KLDALTONET:
    case SD_RDU_KLDALTOFRM:
      return &kStdcolorKaleido;
    case SD_RDU_AVENUE: return &kAvenue;
    case SD_RDU_ZANDAR: return &kStdcolorZandar;
    case SD_RDU_KMMVCOM: case SD_RDU_KMMVNET: case SD_RDU_KMMVFRM: case SD_RDU_BARCONET: case SD_RDU_BARCOSRC:
      return &kKmmv;
    case SD_RDU_TSL: return &kTsl;
    case SD_RDU_AVTK: return &kAvtk;
    case SD_RDU_VEZIZOD: return &kVezizod;
    case SD_RDU_TSLC: case SD_RDU_TSLS: case SD_RDU_TSLU: case SD_RDU_TSLA: case SD_RDU_THMA: return &kTslc;
    // Null lets the caller tell an unsupported type from a code that is 0.
    default: return nullptr;
  }
}

}  // namespace

WORD set_stdcolour(SDVIDX statdev_index, const char* str) {
  const ColourRow* row = colour_row(statdev_index);
  // The type is checked before the word, so an unsupported type is logged whatever the word is.
  if (row == nullptr) {
    LOG_ERROR(RPT_SOFTWARE, "AC(): Unknown UMD type");
    return 0;
  }
  const ColourClass cls = colour_class(str);
  // For SD_RDU_TSL, "AX" selects code[1], which is 4, and "AB" gives 0. A 0 is not proof of an
  // unknown word, since several rows hold 0 as a code, such as kAvenue for M/O.
  return cls == CC_OTHER ? 0 : row->code[cls];
}
