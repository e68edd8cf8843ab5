// The menu's zoom steps: exact multiplication or division by 1.1, kept between 0.5 and 3.0.
#pragma once

namespace kestrova {

inline constexpr double kZoomStep = 1.1;
inline constexpr double kZoomMin = 0.5;
inline constexpr double kZoomMax = 3.0;

double clamp_zoom(double factor);
double zoom_in_from(double factor);
double zoom_out_from(double factor);

}  // namespace kestrova
