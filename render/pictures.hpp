// The two pictures render_svg chooses between.
#pragma once

#include <string>

#include "corvex_render/render.hpp"

namespace corvex::render::detail {

// Draws one lane per chosen tile, cycles left to right, and refuses a tile of options.tiles that
// the topology does not have.
Rendered<std::string> lanes_svg(const Timeline& timeline, const Topology& topology,
                                const PictureOptions& options);
// render_svg calls this for View::chip and calls lanes_svg for every other view.
Rendered<std::string> chip_svg(const Timeline& timeline, const Topology& topology,
                               const PictureOptions& options);

}  // namespace corvex::render::detail
