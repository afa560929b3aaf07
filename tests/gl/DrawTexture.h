// Test helper: draws a bound texture over the whole viewport and reads the pixels back, so that
// tests can see what a texture holds (GLES 2.0 cannot read textures back directly).
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <vector>

#include "testsupport/GLTestContext.h"

// The one 128 x 128 context of the test program, made on first use and current from then on.
// Tests share it so that helper programs can be kept.
GLTestContext& TestGL();

// Draws `texture` (2D) with nearest filtering into a w x h viewport and returns the pixels as
// RGBA8, row 0 being the texture's first row. With mipmaps, drawing at a level's size with
// GL_NEAREST_MIPMAP_NEAREST samples that level.
std::vector<uint8_t> DrawTexture2D(GLuint texture, int w, int h, bool mipmapped = false);

// Draws the cube face `face` (0..5: +X, -X, +Y, -Y, +Z, -Z) sampled at its centre direction
// into a 1 x 1 viewport; returns one RGBA8 pixel.
std::vector<uint8_t> DrawCubeFaceCentre(GLuint texture, int face);
