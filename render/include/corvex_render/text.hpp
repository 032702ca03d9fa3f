// Text for people: what came from the input, made safe to show on a terminal, in a picture or in
// a JSON string.
#pragma once

#include <string>
#include <string_view>

namespace corvex::render {

// The text with every control character (C0, DEL and C1) and every byte that is not part of
// valid UTF-8 written as an escape (\n, \t, \r, \x1b), so that what a file or a command line held
// cannot move the cursor, recolour or retitle the terminal, split a message over lines, or make
// an SVG or JSON file invalid.
std::string printable(std::string_view text);

}  // namespace corvex::render
