// Draws the window's two images and writes them as icon files (a PNG in the
// icon container): "sl_app.icns", the application's icon shown while the
// installer works, and "icon_error.icns", shown on the error screens.
// Usage: jrx_make_icons <output folder>
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Drawn on a 128-unit grid, written at 256 x 256 pixels.
const int kSize = 256;

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    std::vector<unsigned char>* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

void putBigEndian(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// The icon container: "icns", the total length, then one 256 x 256 PNG
// element ("ic08"), each length counting its own 8-byte header.
bool writeIcns(cairo_surface_t* surface, const std::string& path) {
    std::vector<unsigned char> png;
    if (cairo_surface_write_to_png_stream(surface, appendPng, &png) != CAIRO_STATUS_SUCCESS) return false;
    std::vector<unsigned char> file = {'i', 'c', 'n', 's'};
    putBigEndian(file, static_cast<uint32_t>(8 + 8 + png.size()));
    file.insert(file.end(), {'i', 'c', '0', '8'});
    putBigEndian(file, static_cast<uint32_t>(8 + png.size()));
    file.insert(file.end(), png.begin(), png.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

void roundedSquare(cairo_t* cr, double x, double y, double size, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + size - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + size - radius, y + size - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + size - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A blue tile with a white arrow that goes down into a tray.
void drawApplication(cairo_t* cr) {
    roundedSquare(cr, 8, 8, 112, 24);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 8, 0, 120);
    cairo_pattern_add_color_stop_rgb(fill, 0, 0.28, 0.56, 0.95);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0.10, 0.30, 0.72);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);

    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, 54, 26);
    cairo_line_to(cr, 74, 26);
    cairo_line_to(cr, 74, 60);
    cairo_line_to(cr, 88, 60);
    cairo_line_to(cr, 64, 86);
    cairo_line_to(cr, 40, 60);
    cairo_line_to(cr, 54, 60);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_line_width(cr, 8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 32, 84);
    cairo_line_to(cr, 32, 98);
    cairo_line_to(cr, 96, 98);
    cairo_line_to(cr, 96, 84);
    cairo_stroke(cr);
}

// A red disc with a white exclamation mark.
void drawError(cairo_t* cr) {
    cairo_arc(cr, 64, 64, 54, 0, 2 * M_PI);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 10, 0, 118);
    cairo_pattern_add_color_stop_rgb(fill, 0, 0.93, 0.30, 0.27);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0.75, 0.12, 0.12);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 14);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 64, 34);
    cairo_line_to(cr, 64, 72);
    cairo_stroke(cr);
    cairo_arc(cr, 64, 94, 8, 0, 2 * M_PI);
    cairo_fill(cr);
}

bool make(const std::string& path, void (*draw)(cairo_t*)) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kSize / 128.0, kSize / 128.0);
    draw(cr);
    cairo_destroy(cr);
    const bool ok = writeIcns(surface, path);
    cairo_surface_destroy(surface);
    if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const bool ok = make(folder + "/sl_app.icns", drawApplication) && make(folder + "/icon_error.icns", drawError);
    return ok ? 0 : 1;
}
