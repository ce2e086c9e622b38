#pragma once
// What a rendered frame would put on the screen, as bytes. Drawing is by far the dearest part of
// a frame under a software renderer, and most frames of a settled screen are identical: those
// need not be drawn again.

#include <vector>

struct ImDrawData;

namespace ombrel {

// Replaces `out` with the frame's geometry, clip rectangles, textures and framebuffer size. Two
// frames with equal fingerprints draw the same pixels (the textures' contents never change).
void frame_fingerprint(const ImDrawData& data, int framebuffer_width, int framebuffer_height,
                       std::vector<unsigned char>& out);

}  // namespace ombrel
