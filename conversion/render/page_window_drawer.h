#pragma once

#include "conversion/tools/gdal_tool.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace morvelan {

// A window of the page's grid as GDAL lays the page out, at some scale: the MediaBox's
// top-left corner at pixel (0, 0), the page as it lies before its /Rotate, `scale` pixels
// a point of the page (its /UserUnit left aside, as GDAL leaves it).
struct PageWindow {
    long long x = 0, y = 0;
    int width = 0, height = 0;
};

// A window drawn: RGB rows, top first, white where the page draws nothing.
struct DrawnWindow {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// The page drawn a window at a time, at one scale, by one MuPDF that reads the page once
// and keeps what it draws as a list: a window costs only what lies in it, so a drawing of
// tens of gigapixels is never held or written whole. Used from the thread that made it;
// its MuPDF ends with it.
class PageWindowDrawer {
  public:
    struct Page {
        QString mutool, pdf;
        int number = 1;
        QString password; // given on MuPDF's input, never among its arguments
        // The places of the layers hidden among the document's; none: its default view.
        std::optional<std::vector<int>> hidden_layers;
        double scale = 300.0 / 72;
        // The MediaBox's left and top in points (PDF's y upwards).
        double media_left = 0, media_top = 0;
        QString work_folder;                           // where each window passes
        std::shared_ptr<const std::atomic<bool>> stop; // ends MuPDF and the wait
    };
    // Throws ConversionError in French when MuPDF cannot open the page.
    explicit PageWindowDrawer(Page page);
    ~PageWindowDrawer();
    PageWindowDrawer(const PageWindowDrawer&) = delete;
    PageWindowDrawer& operator=(const PageWindowDrawer&) = delete;

    // Throws ConversionError in French when MuPDF cannot draw it, StopError once stopped.
    DrawnWindow draw(const PageWindow& window);

  private:
    Page page_;
    QString script_;
    std::unique_ptr<ToolSession> mupdf_;
    long long drawn_ = 0;
};

} // namespace morvelan
