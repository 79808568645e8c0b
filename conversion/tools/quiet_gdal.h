#pragma once

#include <mutex>

#include <cpl_error.h>
#include <gdal.h>

namespace morvelan {

// While it lives, GDAL's messages stay out of the user's terminal: failures come back as
// values. GDAL's drivers are registered on first use.
class QuietGdal {
public:
    QuietGdal() {
        static std::once_flag registered;
        std::call_once(registered, [] { GDALAllRegister(); });
        CPLPushErrorHandler(CPLQuietErrorHandler);
    }
    ~QuietGdal() { CPLPopErrorHandler(); }
    QuietGdal(const QuietGdal&) = delete;
    QuietGdal& operator=(const QuietGdal&) = delete;
};

} // namespace morvelan
