/*
 * Checks what a newly built window holds, then that exceptions thrown during event delivery end up
 * as text on stderr instead of ending the program. Each window is built on a temporary folder, the
 * place its icon is looked for, so a test decides what is found there. The event loop tests
 * capture stderr around the delivery and search it for the exception's message.
 */
#include "conversion/common/app_constants.h"
#include "support/test_support.h"
#include "ui/geopdf_tile_converter_gui.h"
#include "ui/guarded.h"
#include "ui/window_fixture.h"

#include <QCoreApplication>
#include <QImage>
#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morvelan;

using Window = WindowFixture;

TEST(Window, TitleMinimumSizeAndStartingValues) {
    QTemporaryDir dir;
    Window w(dir.path());
    EXPECT_EQ(w.root.windowTitle(), QStringLiteral("Morvelan - Conversion GeoPDF → MBTiles"));
    // 900 × 800 at least, unless the screen's free area (less the window's frame) is
    // smaller; the screens of laptops are tried in WindowOnScreen.
    const QSize room = w.root.screen()->availableGeometry().size() - QSize(16, 40);
    // boundedTo takes the smaller width and height separately: a free area of 1366 × 768 leaves
    // 1350 × 728, so the minimum expected is 900 × 728.
    EXPECT_EQ(w.root.minimumSize(), QSize(900, 800).boundedTo(room));
    w.root.resize(300, 200);
    EXPECT_EQ(w.root.size(), w.root.minimumSize());

    EXPECT_EQ(w.gui->input_path.get(), QString());
    EXPECT_EQ(w.gui->output_path.get(), QString());
    EXPECT_EQ(w.gui->min_zoom.get(), 12);
    EXPECT_EQ(w.gui->max_zoom.get(), 18);
    EXPECT_EQ(w.gui->nb_processes.get(), processor_count());
    EXPECT_TRUE(w.gui->show_preview.get());
    EXPECT_FALSE(w.gui->conversion_running);
    EXPECT_FALSE(w.gui->preview_image_path);
    EXPECT_EQ(w.gui->_busy_overlay, nullptr);
}

TEST(Window, IconIsOptional) {
    QTemporaryDir dir;
    {
        Window missing(dir.path());
        EXPECT_FALSE(missing.gui->_window_icon);
    }
    // A file that exists but cannot be decoded must leave the optional empty, just as a missing
    // one does.
    fixtures::write_file(dir.filePath("map_icon.png"), "ce n'est pas une image");
    {
        Window broken(dir.path());
        EXPECT_FALSE(broken.gui->_window_icon);
    }
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(dir.filePath("map_icon.png")));
    Window loaded(dir.path());
    ASSERT_TRUE(loaded.gui->_window_icon);
    EXPECT_FALSE(loaded.root.windowIcon().isNull());
}

TEST(Window, ProgramFolderIsTheExecutablesFolder) {
    EXPECT_EQ(GeoPDFTileConverterGUI::_get_script_dir(), QCoreApplication::applicationDirPath());
}

TEST(EventLoop, AnEscapedFailureIsReportedAndTheLoopGoesOn) {
    QObject context;
    bool later_ran = false;
    ::testing::internal::CaptureStderr();
    GuiPoster poster(&context);
    // Posted first, so later_ran turns true only if this exception is stopped before the second
    // callback's turn.
    poster.post([] { throw std::runtime_error("panne simulée"); });
    poster.post([&] { later_ran = true; });
    QCoreApplication::processEvents();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(later_ran);
    EXPECT_NE(err.find("panne simulée"), std::string::npos) << err;
    EXPECT_NE(err.find("std::runtime_error"), std::string::npos) << err;
}

namespace {
class ThrowingObject : public QObject {
protected:
    bool event(QEvent*) override { throw std::logic_error("gestionnaire cassé"); }
};
} // namespace

TEST(EventLoop, TheApplicationCatchesWhatAHandlerLetsOut) {
    ThrowingObject object;
    QEvent event(QEvent::User);
    ::testing::internal::CaptureStderr();
    // sendEvent delivers before it returns and leaves the event's ownership here, so a stack event
    // is fine and the report is already written when the capture ends.
    QCoreApplication::sendEvent(&object, &event);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("gestionnaire cassé"), std::string::npos) << err;
}
