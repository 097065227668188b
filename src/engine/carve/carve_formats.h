// The formats the carving knows, each defined beside its end rule.
#pragma once
#include "engine/carve/carve_format.h"

namespace fw::carve {

// (one declaration per format, e.g. `extern const CarveFormat jpeg_format;`)
extern const CarveFormat png_format;
extern const CarveFormat pdf_format;
extern const CarveFormat zip_format;
extern const CarveFormat riff_format;
extern const CarveFormat mp4_format;
extern const CarveFormat mp3_format;

} // namespace fw::carve
