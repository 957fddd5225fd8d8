#pragma once
// The instructions that make a file today's: those that QUILBAR's 1983 reader, which knows
// only PA PU PD EN LB SI DI CP SL SR SC, would skip where they change what the file draws. A
// file that holds one of them is lowered by the converter; any other instruction the 1983
// reader skips without changing the page (pens, speeds, fills, fonts, paper, output requests,
// a stray lower-case one), and the file keeps the 1983 reading.

#include "interp/misread.h"

namespace quilbar::prep {

// The table of the instructions above, by MisreadIndex.
const MisreadTable& MisreadInstructions();

}  // namespace quilbar::prep
