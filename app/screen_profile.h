// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The colour profile of the screen a window is on, kept as the model's display space, so that
// the preview and the full-resolution view are shown in the screen's colours rather than
// assumed sRGB. On X11 the desktop's colour management publishes each screen's ICC profile as a
// property of the root window (_ICC_PROFILE for the first screen, _ICC_PROFILE_n for screen n);
// it is read again when the window moves to another screen or the property changes. Without
// a profile, on other platforms, or with a profile the pixel loops cannot draw into, the
// display space is sRGB.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <string>
#include <vector>

class EditorModel;
class QWidget;
class QWindow;

class ScreenProfile : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

  public:
    // Follows window's screen from its first show on; a child of window.
    ScreenProfile(QWidget& window, EditorModel& model);
    ~ScreenProfile() override;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

    // The name of the root window property holding screen n's profile.
    static std::string propertyName(int screen);
    // The profile set for screen n, or nothing (no X11 display, no property).
    static std::vector<std::uint8_t> read(int screen);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void follow(QWindow* handle);
    void update();  // reads the current screen's profile into the model

    QWidget& m_window;
    EditorModel& m_model;
    QPointer<QWindow> m_handle;  // the window's native window, once shown
    std::uint32_t m_atom = 0;    // the property of the current screen, 0 without X11
    bool m_updateQueued = false;
};
