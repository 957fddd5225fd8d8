#pragma once
// The picture of one sheet: a black-and-white PNG on which every dot stands at its place on
// paper.

#include <cstdio>
#include <string>

#include "host/files.h"
#include "render/paper_page.h"
#include "render/pixel_grid.h"

namespace quilbar::render {

// Writes the sheet to file as a 1-bit greyscale PNG whose pHYs chunk gives its resolution,
// and flushes it. False, with the reason in error, when a write fails.
bool WritePagePng(const PaperPage& page, const PixelGrid& grid, std::FILE* file, std::string& error);

// Writes the sheet to path as a ReplacingFile (slot: where a signal handler finds a name to
// remove), in path's place only when the picture is complete: a failed write leaves no
// cut-short page and any earlier file of that name as it was. False, with the reason in
// error, when it cannot be written.
bool WritePageFile(const PaperPage& page, const PixelGrid& grid, const std::string& path, std::string& error,
                   NameSlot* slot = nullptr);

}  // namespace quilbar::render
