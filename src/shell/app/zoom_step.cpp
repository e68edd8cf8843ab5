/*
 * Multiplies or divides a zoom factor by one step, then clamps the result into the allowed range.
 */
#include "shell/app/zoom_step.h"

namespace kestrova {

double clamp_zoom(double factor) {
  if (factor < kZoomMin) return kZoomMin;
  if (factor > kZoomMax) return kZoomMax;
  return factor;
}

double zoom_in_from(double factor) {
  return clamp_zoom(factor * kZoomStep);
}
double zoom_out_from(double factor) {
  return clamp_zoom(factor / kZoomStep);
}

}  // namespace kestrova
