// The formats the carving knows, each defined beside its end rule.
#pragma once
#include "engine/carve/carve_format.h"

namespace fw::carve {

// (one declaration per format, e.g. `extern const CarveFormat jpeg_format;`)
extern const CarveFormat jpeg_format;
extern const CarveFormat gif_format;
extern const CarveFormat tiff_format;
extern const CarveFormat bmp_format;

} // namespace fw::carve
