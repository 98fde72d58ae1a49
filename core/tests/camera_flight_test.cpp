/*
 * Checks the camera flight that camera_fly_to plans on a CameraController and
 * camera_flight_advance then plays. Planning stores the start, target, dip zoom and phase shares,
 * resets elapsed and leaves the camera where it is; advancing takes milliseconds, adds them to
 * elapsed in seconds and moves the camera. The phase shares are fractions of duration: 0.25, 0.5
 * and 0.25 of 0.5 s mean zooming out until 0.125, travelling until 0.375 and zooming in until 0.5.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarvel/core/camera_flight.hpp"

namespace {

using tarvel::core::CameraController;

// With the default viewport at zoom 1 the view reaches 400 sideways and 300 up and down from the
// camera, so the case at (400, -300) lies exactly on its corner.
CameraController camera_at(float x, float y, float zoom, float width = 800, float height = 600) {
  CameraController c;
  c.x = x;
  c.y = y;
  c.zoom = zoom;
  c.viewport_width = width;
  c.viewport_height = height;
  return c;
}

TEST(CameraFlyTo, VisibilityDipAndPhases) {
  struct Case {
    const char* what;
    CameraController camera;
    float tx, ty, zoom;
    bool visible;
    // The dips expected below fit start zoom / (1 + max(0.5, distance / 1000)), held at 0.02 or
    // above: 3000 away gives 1 / 4, 800 away 1 / 1.8, and 200 away is lifted to 1 / 1.5. A flight
    // without a dip expects the start zoom.
    float dip_zoom;
    float phase_out, phase_travel, phase_in;
  };
  const Case cases[] = {
      {"target in view: pan and zoom, no dip", camera_at(0, 0, 1), 100, 100, 2, true, 1, 0, 0.5f, 0.5f},
      {"view edge counts as inside", camera_at(0, 0, 1), 400, -300, 1, true, 1, 0, 0.5f, 0.5f},
      {"50 away, out of a tiny view, same zoom", camera_at(0, 0, 1, 10, 10), 50, 0, 1, false, 1, 0, 0.5f, 0.5f},
      {"50 away with a zoom change of 0.2", camera_at(0, 0, 1, 10, 10), 50, 0, 1.2f, false, 1 / 1.5f, 0.25f, 0.5f,
       0.25f},
      {"3000 away", camera_at(0, 0, 1), 3000, 0, 1, false, 0.25f, 0.25f, 0.5f, 0.25f},
      {"800 away", camera_at(0, 0, 1), 0, 800, 1, false, 1 / 1.8f, 0.25f, 0.5f, 0.25f},
      {"200 away", camera_at(0, 0, 1, 100, 100), 200, 0, 1, false, 1 / 1.5f, 0.25f, 0.5f, 0.25f},
      {"dip never below the minimum zoom", camera_at(0, 0, 0.03f), 1e6f, 0, 0.03f, false, 0.02f, 0.25f, 0.5f,
       0.25f},
  };
  for (const auto& c : cases) {
    CameraController cam = c.camera;
    EXPECT_EQ(tarvel::core::camera_fly_to(cam, c.tx, c.ty, c.zoom), c.visible) << c.what;
    // The dip comes from a division and needs a tolerance; the phase shares 0.25, 0.5 and 1 have
    // exact float values and can be compared directly.
    EXPECT_NEAR(cam.dip_zoom, c.dip_zoom, 1e-5f) << c.what;
    EXPECT_EQ(cam.phase_out, c.phase_out) << c.what;
    EXPECT_EQ(cam.phase_travel, c.phase_travel) << c.what;
    EXPECT_EQ(cam.phase_in, c.phase_in) << c.what;
    EXPECT_EQ(cam.easing, 2) << c.what;
    EXPECT_EQ(cam.duration, 0.5f) << c.what;
    EXPECT_EQ(cam.x, c.camera.x) << c.what << ": the camera does not move yet";
    EXPECT_EQ(cam.zoom, c.camera.zoom) << c.what;
  }
}

TEST(CameraFlyTo, TargetZoomIsClamped) {
  struct Case {
    float zoom, want;
  };
  // The cases show a zoom range of 0.02 to 4: 10 comes down to 4, 0.001 goes up to 0.02, and 1.5
  // lies inside and stays.
  for (const auto& c : {Case{10, 4}, Case{0.001f, 0.02f}, Case{1.5f, 1.5f}}) {
    CameraController cam = camera_at(0, 0, 1);
    tarvel::core::camera_fly_to(cam, 0, 0, c.zoom);
    EXPECT_EQ(cam.to_zoom, c.want) << c.zoom;
  }
}

TEST(CameraFlyTo, NonFiniteTargetStartsNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x, y, zoom;
  };
  // One bad value at a time, so each of x, y and zoom has to be checked on its own.
  for (const auto& c : {Case{nan, 0, 1}, Case{0, inf, 1}, Case{0, 0, nan}}) {
    CameraController cam = camera_at(0, 0, 1);
    EXPECT_FALSE(tarvel::core::camera_fly_to(cam, c.x, c.y, c.zoom));
    EXPECT_FALSE(cam.flying());
  }
}

// Runs a flight at 60 frames per second and records the zoom and position.
TEST(CameraFlightAdvance, DippingFlightZoomsOutTravelsAndZoomsIn) {
  CameraController cam = camera_at(0, 0, 1);
  tarvel::core::camera_fly_to(cam, 3000, 0, 2);
  float min_zoom = cam.zoom;
  int frames = 0;
  // The frame cap ends the loop if the flight never does; the count of 30 below would then fail
  // instead of the test hanging.
  while (cam.flying() && frames < 100) {
    tarvel::core::camera_flight_advance(cam, 1000.0 / 60.0);
    ++frames;
    min_zoom = std::min(min_zoom, cam.zoom);
    if (cam.elapsed < 0.125f) {
      EXPECT_EQ(cam.x, 0) << "zooming out in place";
    }
    // The frame that ends the flight is left out here, since the checks after the loop cover its
    // final state.
    if (cam.elapsed > 0.375f && cam.flying()) {
      EXPECT_EQ(cam.x, 3000) << "zooming in at the target";
    }
  }
  // 30 frames of 1/60 s add up to the 0.5 s duration.
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(cam.easing, tarvel::core::kNoFlight);
  EXPECT_EQ(cam.x, 3000);
  EXPECT_EQ(cam.y, 0);
  EXPECT_EQ(cam.zoom, 2);
  EXPECT_NEAR(min_zoom, 0.25f, 1e-5f);
}

TEST(CameraFlightAdvance, PhaseSamples) {
  struct Case {
    double at_ms;
    float x, zoom;
  };
  // 1000 -> 3000 at zoom 1, dip 1 / (2 + 1); cubic out in each phase.
  const auto e = [](float u) { return 1 - (1 - u) * (1 - u) * (1 - u); };
  const float dip = 1.0f / 3.0f;
  // Each sample lies halfway through one phase, where e(0.5) is 0.875: zoom 1 - 0.875 * 2/3 =
  // 0.4167 at 62.5 ms, x 1000 + 1750 = 2750 at 250 ms, and zoom 1/3 + 0.875 * 2/3 = 0.9167 at
  // 437.5 ms.
  const Case cases[] = {
      {62.5, 1000, 1 + e(0.5f) * (dip - 1)},
      {250, 1000 + e(0.5f) * 2000, dip},
      {437.5, 3000, dip + e(0.5f) * (1 - dip)},
  };
  for (const auto& c : cases) {
    CameraController cam = camera_at(1000, 0, 1);
    tarvel::core::camera_fly_to(cam, 3000, 0, 1);
    tarvel::core::camera_flight_advance(cam, c.at_ms);
    EXPECT_NEAR(cam.x, c.x, 1e-2f) << c.at_ms;
    EXPECT_NEAR(cam.zoom, c.zoom, 1e-5f) << c.at_ms;
  }
}

TEST(CameraFlightAdvance, ClockStepBackwardsAddsNothingAndIdleCameraStays) {
  CameraController cam = camera_at(0, 0, 1);
  tarvel::core::camera_flight_advance(cam, 100);
  EXPECT_EQ(cam.x, 0);
  EXPECT_EQ(cam.elapsed, 0);

  tarvel::core::camera_fly_to(cam, 5000, 0, 1);
  tarvel::core::camera_flight_advance(cam, 100);
  const float before = cam.elapsed;
  // A negative step neither rewinds the flight nor ends it.
  tarvel::core::camera_flight_advance(cam, -250);
  EXPECT_EQ(cam.elapsed, before);
  EXPECT_TRUE(cam.flying());
}

TEST(CameraFlightAdvance, NewFlightStartsFromTheCurrentPlace) {
  CameraController cam = camera_at(0, 0, 1);
  tarvel::core::camera_fly_to(cam, 3000, 0, 1);
  // Halfway through the first flight, so x and zoom differ from both its start and its target when
  // the second flight replaces it.
  tarvel::core::camera_flight_advance(cam, 250);
  const float x = cam.x, zoom = cam.zoom;
  tarvel::core::camera_fly_to(cam, -3000, 0, 1);
  EXPECT_EQ(cam.from_x, x);
  EXPECT_EQ(cam.from_zoom, zoom);
  EXPECT_EQ(cam.elapsed, 0);
}

}  // namespace
