// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screen_profile.h"

#include <QtGui/qguiapplication_platform.h>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

#include "editor/editor_model.h"
#include "engine/platform/color_space.h"

namespace {

// Profiles are tens of kilobytes; a property beyond this is not one.
constexpr std::uint32_t maximumProfileBytes = 16u << 20;

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The root window of the default X screen, on which the profiles of all monitors are set.
xcb_window_t rootWindow(xcb_connection_t* connection) {
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    return screens.rem > 0 ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// The atom of name; when it does not exist yet, made (create) or XCB_ATOM_NONE.
xcb_atom_t atomNamed(xcb_connection_t* connection, const std::string& name, bool create) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, create ? 0 : 1, std::uint16_t(name.size()), name.data());
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The screen's position in Qt's list, which follows the X server's monitor order (the primary
// monitor first) as the profile properties are numbered.
int screenNumber(const QWindow* handle) {
    const QScreen* screen = handle ? handle->screen() : nullptr;
    const int index = screen ? int(QGuiApplication::screens().indexOf(screen)) : 0;
    return index < 0 ? 0 : index;
}

}  // namespace

ScreenProfile::ScreenProfile(QWidget& window, EditorModel& model)
    : QObject(&window), m_window(window), m_model(model) {
    if (window.windowHandle()) follow(window.windowHandle());
    window.installEventFilter(this);
    if (x11Connection()) QCoreApplication::instance()->installNativeEventFilter(this);
}

ScreenProfile::~ScreenProfile() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::string ScreenProfile::propertyName(int screen) {
    return screen == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(screen);
}

std::vector<std::uint8_t> ScreenProfile::read(int screen) {
    xcb_connection_t* connection = x11Connection();
    if (!connection) return {};
    const xcb_atom_t atom = atomNamed(connection, propertyName(screen), false);
    if (atom == XCB_ATOM_NONE) return {};
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, rootWindow(connection), atom, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         maximumProfileBytes / 4);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 8 || reply->bytes_after != 0) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    return {bytes, bytes + xcb_get_property_value_length(reply.get())};
}

bool ScreenProfile::eventFilter(QObject* watched, QEvent* event) {
    // The native window exists from the first show on.
    if (watched == &m_window && event->type() == QEvent::Show && !m_handle)
        follow(m_window.windowHandle());
    return false;
}

bool ScreenProfile::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t" || m_atom == 0) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    // Read after the event is handled: the filter runs inside Qt's event dispatch.
    if (notify->atom == m_atom && notify->window == rootWindow(x11Connection()) &&
        !m_updateQueued) {
        m_updateQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_updateQueued = false;
            update();
        });
    }
    return false;
}

void ScreenProfile::follow(QWindow* handle) {
    if (!handle) return;
    m_handle = handle;
    connect(handle, &QWindow::screenChanged, this, [this] { update(); });
    update();
}

void ScreenProfile::update() {
    const int screen = screenNumber(m_handle);
    // Made when missing, so that a profile set later is noticed.
    if (xcb_connection_t* connection = x11Connection())
        m_atom = atomNamed(connection, propertyName(screen), true);
    m_model.setDisplaySpace(Composite::ColorSpace::ofScreen(read(screen)));
}
