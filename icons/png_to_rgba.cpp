// Build-time tool: png_to_rgba IN.png OUT.rgba — writes the image as tightly packed 8-bit RGBA.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace {
// Drops one reference, so each unique_ptr below must own one of its own.
struct PixbufDeleter {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: png_to_rgba IN.png OUT.rgba\n", stderr);
    return 2;
  }
  // GLib expects the error pointer to be null before the call, and the caller frees what is put
  // there.
  GError* error = nullptr;
  std::unique_ptr<GdkPixbuf, PixbufDeleter> loaded(gdk_pixbuf_new_from_file(argv[1], &error));
  if (!loaded) {
    std::fprintf(stderr, "png_to_rgba: %s\n", error ? error->message : "cannot load");
    if (error) g_error_free(error);
    return 1;
  }
  // Either way the second owner gets its own reference: another one to the same image if it
  // already has alpha, or else a new copy with opaque alpha added.
  std::unique_ptr<GdkPixbuf, PixbufDeleter> rgba(gdk_pixbuf_get_has_alpha(loaded.get())
                                                     ? GDK_PIXBUF(g_object_ref(loaded.get()))
                                                     : gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  for (int y = 0; y < height; ++y) {
    // Rows may be padded, so each is found by the stride but written as width * 4 bytes. A
    // 32-pixel row gives 128 bytes, and 32 rows give 4096.
    out.write(reinterpret_cast<const char*>(pixels + static_cast<ptrdiff_t>(y) * stride),
              static_cast<std::streamsize>(width) * 4);
  }
  if (!out) {
    std::fprintf(stderr, "png_to_rgba: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
