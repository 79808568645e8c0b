#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace morvelan {

// What a page draws, as MuPDF traces it: lines, shapes and text, whose detail is as fine
// as the drawing that shows them, and pictures, whose detail goes no finer than their own
// pixels.
struct PageContent {
    long long paths = 0;    // lines and shapes, stroked or filled
    long long texts = 0;    // runs of text
    long long pictures = 0; // pictures and picture masks
    // The finest picture's pixels an inch of the page's grid, along its finer side; 0
    // without pictures.
    double finest_picture_dpi = 0;
    bool drawn_in_vectors() const { return paths > 0 || texts > 0; }
};

// Reads MuPDF's trace of a line of its output as it comes: counts what draws, and
// measures each picture from its size and where the page places it. `user_unit`: the
// page's /UserUnit, which MuPDF's points include and GDAL's grid leaves out.
class PageTraceReader {
  public:
    explicit PageTraceReader(double user_unit = 1)
        : user_unit_(user_unit) {}
    void feed(QStringView text);
    const PageContent& content() const { return content_; }

  private:
    void line(QStringView line);
    double user_unit_;
    QString pending_;
    PageContent content_;
};

// The resolution the deepest level asked is drawn at: finer than the 300-dpi picture
// where the page has lines or text, or pictures finer than it, as fine as the level's
// pixel (`raster_resolution`: metres of Web Mercator a pixel of the 300-dpi picture),
// pictures alone no finer than the finest; 0 when the 300-dpi picture serves.
double fine_drawing_dpi(const PageContent& content, double raster_resolution, int max_zoom);

// The content of page `page` (from 1) of `pdf`, traced by `mutool`; none when MuPDF cannot
// trace it (a locked document: trace the unlocked copy). Throws StopError when `cancel`
// is raised, TimeoutError past `timeout`.
std::optional<PageContent>
trace_page_content(const QString& mutool, const QString& pdf, int page, double user_unit,
                   std::shared_ptr<const std::atomic<bool>> cancel = {},
                   std::optional<std::chrono::milliseconds> timeout = {});

// The same for a page that may be locked: a locked document is traced from an unlocked
// copy made in `folder` with `password` (given on MuPDF's input), which goes at once.
// None when it cannot be traced in time.
std::optional<PageContent> trace_page_content(const QString& mutool, const QString& pdf, int page,
                                              double user_unit, const QString& password,
                                              const QString& folder,
                                              std::shared_ptr<const std::atomic<bool>> cancel,
                                              std::chrono::milliseconds timeout);

} // namespace morvelan
