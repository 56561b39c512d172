/*
 * Turns an RGBA image into a GdkPixbuf.
 */
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "common/gobject_ptr.hpp"
#include "platform/webview/window_config.hpp"

namespace nuvex::platform {

// A pixbuf holding a copy of the image's pixels.
inline GObjectPtr<GdkPixbuf> pixbuf_from(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  // Rows are packed at 4 bytes a pixel: width 16 gives a row stride of 64.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width) * 4);
  // The pixbuf holds its own reference to the bytes.
  g_bytes_unref(bytes);
  return GObjectPtr<GdkPixbuf>(pixbuf);
}

}  // namespace nuvex::platform
